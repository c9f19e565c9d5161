/*
 * Builds a record in the field order that the header's accessors read.
 */
#include "firmware/RecordLayout.h"

namespace RecordLayout {

QByteArray makeRecord(quint8 type, quint16 address, QByteArrayView data)
{
    QByteArray record;
    record.reserve(data.size() + Overhead);
    record.append(char(data.size())).append(char(address >> 8)).append(char(address & 0xFF)).append(char(type));
    record.append(data);
    // A sum of 1 gives 0xFF; 0 gives 0x100, cut to 0.
    return record.append(char(quint8(0x100 - byteSum(record))));
}

} // namespace RecordLayout
