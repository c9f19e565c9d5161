#include "FirmwareFile.h"

#include "FreshMemory.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <array>

namespace FirmwareFile {

namespace {

// Each byte's value as a hexadecimal digit, or -1: one look-up per
// character keeps the test and the conversion of large files quick.
constexpr std::array<qint8, 256> DigitValues = [] {
    std::array<qint8, 256> Values{};
    Values.fill(-1);
    for (int Digit = 0; Digit < 10; ++Digit)
        Values['0' + Digit] = static_cast<qint8>(Digit);
    for (int Digit = 0; Digit < 6; ++Digit) {
        Values['A' + Digit] = static_cast<qint8>(10 + Digit);
        Values['a' + Digit] = static_cast<qint8>(10 + Digit);
    }
    return Values;
}();

// The byte that the two characters at Pair spell, or -1.
int PairValue(const char* Pair)
{
    const int High = DigitValues[static_cast<uchar>(Pair[0])];
    const int Low = DigitValues[static_cast<uchar>(Pair[1])];
    return (High | Low) < 0 ? -1 : High * 16 + Low;
}

// Adds the first Pairs pairs at Characters to Sum, modulo 256, and writes
// their bytes to Out when there is one. False at a pair that is not two
// hexadecimal digits.
bool SumPairs(const char* Characters, qsizetype Pairs, quint8& Sum, char* Out)
{
    for (qsizetype Pair = 0; Pair < Pairs; ++Pair) {
        const int Value = PairValue(Characters + 2 * Pair);
        if (Value < 0)
            return false;
        Sum = static_cast<quint8>(Sum + Value);
        if (Out)
            Out[Pair] = static_cast<char>(Value);
    }
    return true;
}

struct TLineCheck {
    TChecksum Checksum;
    // Whether the line's record could be made: only an odd line whose
    // unread character is no digit passes the test and fails this.
    bool Converts;
};

// The checksum test of one record line and, with Out, its conversion into
// Out's first Line.size() / 2 bytes in the same pass: the pairs the test sums
// are the record's first bytes.
TLineCheck CheckLine(QByteArrayView Line, char* Out)
{
    const qsizetype Length = Line.size();
    if (Length < 2)
        return {TChecksum::Unreadable, false};
    const char* const Characters = Line.data();
    quint8 Sum = 0;
    if (!SumPairs(Characters, Length / 2 - 1, Sum, Out))
        return {TChecksum::Unreadable, false};
    const int Checksum = PairValue(Characters + Length - 2);
    if (Checksum < 0)
        return {TChecksum::Unreadable, false};
    // An odd line's last byte pairs the character that the test leaves out
    // with the first of the checksum pair.
    const int LastByte = Length % 2 ? PairValue(Characters + Length - 3) : Checksum;
    if (Out && LastByte >= 0)
        Out[Length / 2 - 1] = static_cast<char>(LastByte);
    return {Checksum == static_cast<quint8>(256 - Sum) ? TChecksum::Passes : TChecksum::Fails, LastByte >= 0};
}

} // namespace

bool HasFileAge(const QString& FileName)
{
    // Only a regular file has an age here: a named pipe would block the
    // read and a device such as /dev/zero would never end it.
    const QFileInfo Info(FileName);
    if (!Info.isFile())
        return false;
    const int Year = Info.lastModified().date().year();
    return Year >= 1980 && Year <= 2107;
}

std::optional<QByteArray> ReadFile(const QString& FileName)
{
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray Text(File.size(), Qt::Uninitialized);
    FreshMemory::prepare(Text.data(), Text.size());
    const qint64 Read = File.read(Text.data(), Text.size());
    if (Read < 0)
        return std::nullopt;
    Text.resize(Read);
    // What the size did not tell: a file that grew meanwhile, or one whose
    // size says nothing, as under /proc.
    Text += File.readAll();
    if (File.error() != QFileDevice::NoError)
        return std::nullopt;
    return Text;
}

QByteArrayList SplitLines(const QByteArray& Text)
{
    return TextLines::split(Text).toList();
}

bool FirstLineMatches(QByteArrayView Line)
{
    return Line.size() >= 6 && Line.sliced(2, 4) == QByteArrayView("0100");
}

TChecksum TestChecksum(QByteArrayView Line)
{
    return CheckLine(Line, nullptr).Checksum;
}

std::optional<QByteArray> ToRecord(QByteArrayView Line)
{
    QByteArray Record(Line.size() / 2, Qt::Uninitialized);
    quint8 Sum = 0;
    if (!SumPairs(Line.data(), Record.size(), Sum, Record.data()))
        return std::nullopt;
    return Record;
}

TCheckedLines CheckLines(const QByteArrayList& Lines)
{
    const TCheckedText Text = checkText(TextLines::fromList(Lines));
    TCheckedLines Checked;
    Checked.Lines = Text.lines.toList();
    auto Failed = Text.failedLines.cbegin();
    for (qsizetype Line = 0; Line < Text.testedLines; ++Line) {
        if (Failed != Text.failedLines.cend() && *Failed == Line)
            ++Failed;
        else
            Checked.PassedLines.append(Lines.at(Line));
    }
    Checked.Fault = Text.fault;
    Checked.FaultLine = Text.faultLine;
    return Checked;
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
    if (!FirstLineMatches(lines.at(0)))
        return failed(TFault::FirstLine, 0);

    // The records are made while the lines are tested; a failed test makes
    // them pointless, so the making stops there.
    QByteArray records(FirmwareLineList::recordsSize(lines), Qt::Uninitialized);
    FreshMemory::prepare(records.data(), records.size());
    qsizetype converted = 0;
    bool converting = true;
    for (qsizetype line = 0; line < recordLines; ++line) {
        char* const out = converting ? records.data() + FirmwareLineList::recordOffset(lines, line) : nullptr;
        const TLineCheck check = CheckLine(lines.at(line), out);
        checked.testedLines = line;
        if (check.Checksum == TChecksum::Unreadable)
            return failed(TFault::Unreadable, line);
        if (check.Checksum == TChecksum::Fails) {
            checked.failedLines.append(line);
            converting = false;
        } else if (converting && check.Converts) {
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
