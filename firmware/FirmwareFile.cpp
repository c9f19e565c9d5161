#include "firmware/FirmwareFile.h"

#include "firmware/HugePages.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <array>

namespace FirmwareFile {

namespace {

// Each byte's value as a hexadecimal digit, or -1: one look-up per
// character keeps the test and the conversion of large files quick.
constexpr std::array<qint8, 256> digitValues = [] {
    std::array<qint8, 256> values{};
    values.fill(-1);
    for (int digit = 0; digit < 10; ++digit)
        values['0' + digit] = static_cast<qint8>(digit);
    for (int digit = 0; digit < 6; ++digit) {
        values['A' + digit] = static_cast<qint8>(10 + digit);
        values['a' + digit] = static_cast<qint8>(10 + digit);
    }
    return values;
}();

// The byte that the two characters at `pair` spell, or -1.
int pairValue(const char* pair)
{
    const int high = digitValues[static_cast<uchar>(pair[0])];
    const int low = digitValues[static_cast<uchar>(pair[1])];
    return (high | low) < 0 ? -1 : high * 16 + low;
}

// Adds the first `pairs` pairs at `characters` to `sum`, modulo 256, and
// writes their bytes to `out` when there is one. False at a pair that is not
// two hexadecimal digits.
bool sumPairs(const char* characters, qsizetype pairs, quint8& sum, char* out)
{
    for (qsizetype pair = 0; pair < pairs; ++pair) {
        const int value = pairValue(characters + 2 * pair);
        if (value < 0)
            return false;
        sum = static_cast<quint8>(sum + value);
        if (out)
            out[pair] = static_cast<char>(value);
    }
    return true;
}

struct TLineCheck {
    TChecksum checksum;
    // Whether the line's record could be made: only an odd line whose
    // unread character is no digit passes the test and fails this.
    bool converts;
};

// The checksum test of one record line and, with `out`, its conversion into
// out's first line.size() / 2 bytes in the same pass: the pairs the test sums
// are the record's first bytes.
TLineCheck checkLine(QByteArrayView line, char* out)
{
    const qsizetype length = line.size();
    if (length < 2)
        return {TChecksum::Unreadable, false};
    const char* const characters = line.data();
    quint8 sum = 0;
    if (!sumPairs(characters, length / 2 - 1, sum, out))
        return {TChecksum::Unreadable, false};
    const int checksum = pairValue(characters + length - 2);
    if (checksum < 0)
        return {TChecksum::Unreadable, false};
    // An odd line's last byte pairs the character that the test leaves out
    // with the first of the checksum pair.
    const int lastByte = length % 2 ? pairValue(characters + length - 3) : checksum;
    if (out && lastByte >= 0)
        out[length / 2 - 1] = static_cast<char>(lastByte);
    return {checksum == static_cast<quint8>(256 - sum) ? TChecksum::Passes : TChecksum::Fails, lastByte >= 0};
}

} // namespace

bool hasFileAge(const QString& fileName)
{
    // Only a regular file has an age here: a named pipe would block the
    // read and a device such as /dev/zero would never end it.
    const QFileInfo info(fileName);
    if (!info.isFile())
        return false;
    const int year = info.lastModified().date().year();
    return year >= 1980 && year <= 2107;
}

std::optional<QByteArray> readFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray text(file.size(), Qt::Uninitialized);
    HugePages::faultIn(text.data(), text.size());
    const qint64 read = file.read(text.data(), text.size());
    if (read < 0)
        return std::nullopt;
    text.resize(read);
    // What the size did not tell: a file that grew meanwhile, or one whose
    // size says nothing, as under /proc.
    text += file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return text;
}

QByteArrayList splitLines(const QByteArray& text)
{
    return TextLines::split(text).toList();
}

bool firstLineMatches(QByteArrayView line)
{
    return line.size() >= 6 && line.sliced(2, 4) == QByteArrayView("0100");
}

TChecksum testChecksum(QByteArrayView line)
{
    return checkLine(line, nullptr).checksum;
}

std::optional<QByteArray> toRecord(QByteArrayView line)
{
    QByteArray record(line.size() / 2, Qt::Uninitialized);
    quint8 sum = 0;
    if (!sumPairs(line.data(), record.size(), sum, record.data()))
        return std::nullopt;
    return record;
}

TCheckedLines checkLines(const QByteArrayList& lines)
{
    const TCheckedText text = checkText(TextLines::fromList(lines));
    TCheckedLines checked;
    checked.lines = text.lines.toList();
    auto failed = text.failedLines.cbegin();
    for (qsizetype line = 0; line < text.testedLines; ++line) {
        if (failed != text.failedLines.cend() && *failed == line)
            ++failed;
        else
            checked.passedLines.append(lines.at(line));
    }
    checked.fault = text.fault;
    checked.faultLine = text.faultLine;
    return checked;
}

TCheckedText checkText(const TextLines& lines)
{
    TCheckedText checked;
    const qsizetype recordLines = lines.size() - 1;
    const auto failed = [&checked, &lines](TFault fault, qsizetype line) {
        checked.fault = fault;
        checked.faultLine = line;
        checked.lines = FirmwareLineList(lines);
        return checked;
    };
    if (!firstLineMatches(lines.at(0)))
        return failed(TFault::FirstLine, 0);

    // The records are made while the lines are tested; a failed test makes
    // them pointless, so the making stops there.
    QByteArray records(FirmwareLineList::recordsSize(lines), Qt::Uninitialized);
    HugePages::faultIn(records.data(), records.size());
    qsizetype converted = 0;
    bool converting = true;
    for (qsizetype line = 0; line < recordLines; ++line) {
        char* const out = converting ? records.data() + FirmwareLineList::recordOffset(lines, line) : nullptr;
        const TLineCheck check = checkLine(lines.at(line), out);
        checked.testedLines = line;
        if (check.checksum == TChecksum::Unreadable)
            return failed(TFault::Unreadable, line);
        if (check.checksum == TChecksum::Fails) {
            checked.failedLines.append(line);
            converting = false;
        } else if (converting && check.converts) {
            converted = line + 1;
        } else {
            converting = false;
        }
    }
    checked.testedLines = recordLines;
    if (!checked.failedLines.isEmpty())
        return failed(TFault::Checksum, checked.failedLines.first());
    if (converted < recordLines) {
        checked.fault = TFault::Unconvertible;
        checked.faultLine = converted;
    }
    checked.lines = FirmwareLineList(lines, std::move(records), converted);
    return checked;
}

} // namespace FirmwareFile
