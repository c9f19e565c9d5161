/*
 * Reads a text as Intel HEX and either collects its record lines or stops at the first fault. Each
 * line goes through one chain of checks, from the colon to the record type, and the first that
 * fails supplies the message. Lines that pass are stored without their colon, and the end-of-file
 * record switches the loop to accepting blank lines only. Lines stored before a fault stay in the
 * result, so ok() has to be asked before they are used.
 */
#include "firmware/IntelHexReader.h"

#include "firmware/FirmwareFile.h"
#include "firmware/RecordLayout.h"

namespace IntelHexReader {

namespace {

// Colon, byte count, address, type and checksum: the shortest record.
constexpr qsizetype ShortestLine = 1 + RecordLayout::Overhead * RecordLayout::DigitsPerByte;

// What is wrong with one line, or nothing; `record` gets its bytes.
QString fault(const QByteArray& line, QByteArray& record)
{
    if (!line.startsWith(':'))
        return QStringLiteral("a record must begin with a colon");
    const QByteArray pairs = line.mid(1);
    // Evenness is settled here because toRecord() can convert an odd line and leave its last
    // character unread. The minimum also guarantees the five bytes that the field reads below
    // index.
    if (line.size() < ShortestLine || pairs.size() % 2 != 0)
        return QStringLiteral("a record needs an even number of hexadecimal digits, at least 10, after its colon");
    const std::optional<QByteArray> bytes = FirmwareFile::toRecord(pairs);
    if (!bytes)
        return QStringLiteral("a character that is not a hexadecimal digit");
    record = *bytes;
    // A count of 0x10 needs 16 + 5 = 21 bytes, so 42 digits after the colon.
    if (!RecordLayout::lengthMatchesCount(record))
        return QStringLiteral("the byte count says %1 data bytes, the record holds %2")
            .arg(RecordLayout::count(record))
            .arg(record.size() - RecordLayout::Overhead);
    if (FirmwareFile::testChecksum(pairs) != FirmwareFile::TChecksum::Passes)
        return QStringLiteral("the checksum does not match the record's bytes");
    if (RecordLayout::type(record) > RecordLayout::HighestType)
        return QStringLiteral("unknown record type %1").arg(RecordLayout::type(record), 2, 16, QChar('0'));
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
        ended = RecordLayout::type(record) == RecordLayout::EndOfFile;
    }
    if (!ended) {
        // An empty list of lines gives 0 here, which names no line.
        result.faultLine = int(lines.size());
        result.fault = QStringLiteral("the file ends without an end-of-file record (:00000001FF)");
    }
    return result;
}

} // namespace IntelHexReader
