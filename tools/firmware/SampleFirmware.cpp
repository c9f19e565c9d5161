/*
 * Builds a firmware text of random data in one pass, walking an address upwards from
 * FirstLoadAddress. The data is cut into records that stay within one 64 KiB segment, with an
 * address record before the data of each segment after the first. The end record and the version
 * line close the text.
 */
#include "SampleFirmware.h"

#include "firmware/RecordLayout.h"

#include <random>

namespace {

constexpr quint32 FirstLoadAddress = 0x0100;

void appendRecord(QByteArray& text, quint8 type, quint16 address, const QByteArray& data, const QByteArray& lineBreak)
{
    text += RecordLayout::makeRecord(type, address, data).toHex().toUpper() + lineBreak;
}

} // namespace

QByteArray makeSampleFirmware(const SampleFirmwareOptions& options)
{
    std::mt19937 random(options.seed);
    std::uniform_int_distribution<int> byteValue(0, 255);
    // The length must fit a record's count byte, and a length of 0 would keep the loop below from
    // ever advancing.
    const int perRecord = std::clamp(options.bytesPerRecord, 1, 255);
    QByteArray text;
    text.reserve(qsizetype(options.dataBytes * 2 + options.dataBytes / perRecord * 12 + 64));

    quint32 address = FirstLoadAddress;
    quint32 segment = 0;
    for (qint64 done = 0; done < options.dataBytes;) {
        // Past 64 KiB the upper address half goes in an extended address record.
        if ((address >> 16) != segment) {
            segment = address >> 16;
            QByteArray upper;
            upper.append(char(segment >> 8)).append(char(segment & 0xFF));
            appendRecord(text, RecordLayout::ExtendedLinearAddress, 0, upper, options.lineBreak);
        }
        // Stops at the 64 KiB boundary: with 100 bytes a record, the one at 0xFFB0 gets only 80,
        // and the next starts at 0x10000.
        const int size = int(std::min<qint64>({perRecord, options.dataBytes - done, 0x10000 - (address & 0xFFFF)}));
        QByteArray data(size, '\0');
        for (char& byte : data)
            byte = char(byteValue(random));
        appendRecord(text, RecordLayout::Data, quint16(address & 0xFFFF), data, options.lineBreak);
        address += quint32(size);
        done += size;
    }
    appendRecord(text, RecordLayout::EndOfFile, 0, QByteArray(), options.lineBreak);
    text += options.version + options.lineBreak;
    return text;
}
