#include "firmware/IntelHexReader.h"

#include "firmware/FirmwareFile.h"

namespace IntelHexReader {

namespace {

constexpr quint8 EndOfFileType = 0x01;
constexpr quint8 HighestType = 0x05;
// Colon, byte count, address, type and checksum: the shortest record.
constexpr qsizetype ShortestLine = 11;

// What is wrong with one line, or nothing; `record` gets its bytes.
QString fault(const QByteArray& line, QByteArray& record)
{
    if (!line.startsWith(':'))
        return QStringLiteral("a record must begin with a colon");
    const QByteArray pairs = line.mid(1);
    if (line.size() < ShortestLine || pairs.size() % 2 != 0)
        return QStringLiteral("a record needs an even number of hexadecimal digits, at least 10, after its colon");
    const std::optional<QByteArray> bytes = FirmwareFile::toRecord(pairs);
    if (!bytes)
        return QStringLiteral("a character that is not a hexadecimal digit");
    record = *bytes;
    const int count = quint8(record[0]);
    if (record.size() != count + 5)
        return QStringLiteral("the byte count says %1 data bytes, the record holds %2").arg(count).arg(record.size() - 5);
    if (FirmwareFile::testChecksum(pairs) != FirmwareFile::TChecksum::Passes)
        return QStringLiteral("the checksum does not match the record's bytes");
    if (quint8(record[3]) > HighestType)
        return QStringLiteral("unknown record type %1").arg(quint8(record[3]), 2, 16, QChar('0'));
    return QString();
}

} // namespace

bool looksLikeIntelHex(const QByteArray& text)
{
    return text.startsWith(':');
}

Result read(const QByteArray& text)
{
    Result result;
    const QByteArrayList lines = FirmwareFile::splitLines(text);
    bool ended = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (ended) {
            if (line.trimmed().isEmpty())
                continue;
            result.faultLine = int(i + 1);
            result.fault = QStringLiteral("a record after the end-of-file record");
            return result;
        }
        QByteArray record;
        if (QString why = fault(line, record); !why.isEmpty()) {
            result.faultLine = int(i + 1);
            result.fault = why;
            return result;
        }
        result.recordLines.append(line.mid(1));
        ended = quint8(record[3]) == EndOfFileType;
    }
    if (!ended) {
        result.faultLine = int(lines.size());
        result.fault = QStringLiteral("the file ends without an end-of-file record (:00000001FF)");
    }
    return result;
}

} // namespace IntelHexReader
