#include "FirmwareFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace FirmwareFile {

namespace {

int HexDigit(char Character)
{
    if (Character >= '0' && Character <= '9')
        return Character - '0';
    if (Character >= 'A' && Character <= 'F')
        return Character - 'A' + 10;
    if (Character >= 'a' && Character <= 'f')
        return Character - 'a' + 10;
    return -1;
}

// The byte that the pair at Index and Index + 1 spells, or -1.
int PairValue(const QByteArray& Line, qsizetype Index)
{
    const int High = HexDigit(Line[Index]);
    const int Low = HexDigit(Line[Index + 1]);
    return High < 0 || Low < 0 ? -1 : High * 16 + Low;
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
    const qsizetype End = Zero < 0 ? Text.size() : Zero;
    QByteArrayList Lines;
    qsizetype Start = 0;
    while (Start < End) {
        qsizetype Stop = Start;
        while (Stop < End && Text[Stop] != '\r' && Text[Stop] != '\n')
            ++Stop;
        Lines.append(Text.mid(Start, Stop - Start));
        if (Stop < End && Text[Stop] == '\r' && Stop + 1 < End && Text[Stop + 1] == '\n')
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
    for (qsizetype Pair = 0; Pair < Length / 2 - 1; ++Pair) {
        const int Value = PairValue(Line, 2 * Pair);
        if (Value < 0)
            return TChecksum::Unreadable;
        Sum = static_cast<quint8>(Sum + Value);
    }
    const int Checksum = PairValue(Line, Length - 2);
    if (Checksum < 0)
        return TChecksum::Unreadable;
    return Checksum == static_cast<quint8>(256 - Sum) ? TChecksum::Passes : TChecksum::Fails;
}

std::optional<QByteArray> ToRecord(const QByteArray& Line)
{
    QByteArray Record;
    Record.reserve(Line.size() / 2);
    for (qsizetype Index = 0; Index + 1 < Line.size(); Index += 2) {
        const int Value = PairValue(Line, Index);
        if (Value < 0)
            return std::nullopt;
        Record.append(static_cast<char>(Value));
    }
    return Record;
}

} // namespace FirmwareFile
