#include "FirmwareFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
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
    QByteArray Text = File.readAll();
    if (File.error() != QFileDevice::NoError)
        return std::nullopt;
    return Text;
}

QByteArrayList SplitLines(const QByteArray& Text)
{
    const qsizetype Zero = Text.indexOf('\0');
    const char* Start = Text.constData();
    const char* const End = Start + (Zero < 0 ? Text.size() : Zero);
    QByteArrayList Lines;
    while (Start < End) {
        const char* Stop = std::find_if(Start, End, [](char Character) { return Character == '\r' || Character == '\n'; });
        Lines.append(QByteArray(Start, Stop - Start));
        if (Stop < End && *Stop == '\r' && Stop + 1 < End && Stop[1] == '\n')
            ++Stop;
        Start = Stop + 1;
    }
    return Lines;
}

bool FirstLineMatches(const QByteArray& Line)
{
    return Line.mid(2, 4) == "0100";
}

TChecksum TestChecksum(const QByteArray& Line)
{
    const qsizetype Length = Line.size();
    if (Length < 2)
        return TChecksum::Unreadable;
    quint8 Sum = 0;
    const char* const Characters = Line.constData();
    for (qsizetype Pair = 0; Pair < Length / 2 - 1; ++Pair) {
        const int Value = PairValue(Characters + 2 * Pair);
        if (Value < 0)
            return TChecksum::Unreadable;
        Sum = static_cast<quint8>(Sum + Value);
    }
    const int Checksum = PairValue(Characters + Length - 2);
    if (Checksum < 0)
        return TChecksum::Unreadable;
    return Checksum == static_cast<quint8>(256 - Sum) ? TChecksum::Passes : TChecksum::Fails;
}

std::optional<QByteArray> ToRecord(const QByteArray& Line)
{
    QByteArray Record(Line.size() / 2, Qt::Uninitialized);
    const char* const Characters = Line.constData();
    char* const Bytes = Record.data();
    for (qsizetype Index = 0; Index < Record.size(); ++Index) {
        const int Value = PairValue(Characters + 2 * Index);
        if (Value < 0)
            return std::nullopt;
        Bytes[Index] = static_cast<char>(Value);
    }
    return Record;
}

TCheckedLines CheckLines(QByteArrayList Lines)
{
    TCheckedLines Checked;
    const qsizetype RecordLines = Lines.size() - 1;
    const auto Failed = [&Checked](TFault Fault, qsizetype Line) {
        if (Checked.Fault == TFault::None || Fault == TFault::Unreadable) {
            Checked.Fault = Fault;
            Checked.FaultLine = Line;
        }
    };
    if (!FirstLineMatches(Lines.first())) {
        Failed(TFault::FirstLine, 0);
        Checked.Lines = std::move(Lines);
        return Checked;
    }
    for (qsizetype i = 0; i < RecordLines; ++i) {
        const TChecksum Checksum = TestChecksum(Lines.at(i));
        if (Checksum == TChecksum::Unreadable) {
            Failed(TFault::Unreadable, i);
            Checked.Lines = std::move(Lines);
            return Checked;
        }
        if (Checksum == TChecksum::Passes)
            Checked.PassedLines.append(Lines.at(i));
        else
            Failed(TFault::Checksum, i);
    }
    if (Checked.Fault == TFault::None) {
        for (qsizetype i = 0; i < RecordLines; ++i) {
            std::optional<QByteArray> Record = ToRecord(Lines.at(i));
            if (!Record) {
                Failed(TFault::Unconvertible, i);
                break;
            }
            Lines[i] = std::move(*Record);
        }
    }
    Checked.Lines = std::move(Lines);
    return Checked;
}

} // namespace FirmwareFile
