/*
 * Loads a firmware file of either of two formats into one Firmware, which holds the version, the
 * records as bytes and the same records as text. load() turns away unsuitable files, reads the
 * rest whole and picks the path: Intel HEX goes through its reader and takes its version from the
 * caller, other text must pass the window's checks and ends in its own version line. A failure
 * comes back as a Loaded without firmware and with the reason in words.
 */
#include "firmware/FirmwareSource.h"

#include "firmware/FirmwareFile.h"
#include "firmware/IntelHexReader.h"
#include "firmware/RecordLayout.h"

#include <QFileInfo>

#include <algorithm>

namespace FirmwareSource {

namespace {

Loaded refused(const QString& why)
{
    return Loaded{std::nullopt, why};
}

QString atLine(qsizetype index, const QString& why)
{
    return QStringLiteral("line %1: %2").arg(index + 1).arg(why);
}

QString faultText(const FirmwareFile::TCheckedLines& checked)
{
    using FirmwareFile::TFault;
    // Needs a real fault: with TFault::None faultLine is -1, outside the list. The line at fault
    // is still text, as conversion stops before it, so its characters can be quoted.
    const QByteArray& line = checked.lines.at(checked.faultLine);
    switch (checked.fault) {
    case TFault::FirstLine:
        return atLine(0, QStringLiteral("characters 3 to 6 must read 0100, the first record's load address; they read \"%1\"")
                             .arg(QString::fromLatin1(RecordLayout::addressDigits(line))));
    case TFault::Checksum:
        return atLine(checked.faultLine, QStringLiteral("the checksum pair does not match the sum of the other pairs"));
    case TFault::Unreadable:
        return atLine(checked.faultLine, line.size() < 2
                                             ? QStringLiteral("too short to hold a checksum pair")
                                             : QStringLiteral("a pair that is not two hexadecimal digits"));
    // Arises on an odd line such as "01xFF": 01 and FF pass the checksum test, which skips the x,
    // but the record's last byte would be the pair "xF".
    case TFault::Unconvertible:
        return atLine(checked.faultLine, QStringLiteral("a character that is not a hexadecimal digit"));
    case TFault::None:
        break;
    }
    return QString();
}

Loaded loadWindowFormat(const QByteArray& text)
{
    const QByteArrayList lines = FirmwareFile::splitLines(text);
    if (lines.isEmpty())
        return refused(QStringLiteral("the file is empty"));
    // Both are refused by the first line's rule, whose words fit neither.
    if (text.startsWith("\xEF\xBB\xBF"))
        return refused(atLine(0, QStringLiteral("the file starts with a UTF-8 byte-order mark, which the format has no room "
                                                "for; save it as plain ASCII text")));
    if (lines.size() < 2)
        return refused(QStringLiteral("the file holds one line only; it needs record lines, then the version line"));
    FirmwareFile::TCheckedLines checked = FirmwareFile::checkLines(lines);
    if (checked.fault != FirmwareFile::TFault::None)
        return refused(faultText(checked));
    Firmware firmware;
    // Taking the version line off first leaves only converted records to move.
    firmware.version = checked.lines.takeLast();
    firmware.records = std::move(checked.lines);
    // Taken from the untouched lines, because checked.lines now holds bytes; entry n here is the
    // text of record n.
    firmware.recordLines = lines.first(lines.size() - 1);
    return Loaded{std::move(firmware), QString()};
}

// A build's binary output taken for its HEX file. The window's rules would
// refuse it too, but quoting its bytes as a line's characters helps no one.
QString binaryFault(const QString& fileName, const QByteArray& text)
{
    const QFileInfo info(fileName);
    if (text.startsWith("\x7f" "ELF")) {
        QString hex = info.completeBaseName() + QStringLiteral(".hex");
        // An ELF file already named app.hex would get its own name as objcopy's output and be
        // overwritten, so app-ihex.hex is suggested instead.
        if (hex == info.fileName())
            hex = info.completeBaseName() + QStringLiteral("-ihex.hex");
        return QStringLiteral("an ELF executable, not a HEX text file; make one with \"objcopy -O ihex %1 %2\"")
            .arg(info.fileName(), hex);
    }
    const bool binary = std::any_of(text.cbegin(), text.cend(), [](char c) {
        // Unsigned, so that bytes from 0x80 up, as in accented text, do not compare as negative
        // and count as control characters.
        const auto byte = quint8(c);
        return (byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') || byte == 0x7F;
    });
    if (binary)
        return QStringLiteral("not a HEX text file: it holds binary data (a raw image such as a .bin?); "
                              "upload the Intel HEX file that the toolchain writes");
    return QString();
}

Loaded loadIntelHex(const QByteArray& text, const QByteArray& version)
{
    const IntelHexReader::Result read = IntelHexReader::read(text);
    // The reader's faultLine counts from 1, and atLine adds the 1 back.
    if (!read.ok())
        return refused(atLine(read.faultLine - 1, read.fault));
    if (!FirmwareFile::firstLineMatches(read.recordLines.first()))
        return refused(atLine(0, QStringLiteral("the first record loads at %1; the bootloader takes the first record at 0100")
                                     .arg(QString::fromLatin1(RecordLayout::addressDigits(read.recordLines.first())))));
    Firmware firmware;
    for (const QByteArray& line : read.recordLines)
        firmware.records.append(*FirmwareFile::toRecord(line));
    firmware.recordLines = read.recordLines;
    firmware.version = version;
    return Loaded{std::move(firmware), QString()};
}

} // namespace

Loaded load(const QString& fileName, const std::optional<QByteArray>& givenVersion)
{
    const QFileInfo info(fileName);
    if (!info.exists())
        return refused(QStringLiteral("no such file"));
    // The window's own test: a pipe would block the read, /dev/zero never end it.
    if (!info.isFile())
        return refused(QStringLiteral("not a regular file"));
    // hasFileAge is also false for anything but a regular file, so this message is right only
    // after the isFile test.
    if (!FirmwareFile::hasFileAge(fileName))
        return refused(QStringLiteral("its last-write time lies outside the years 1980 to 2107, which the window refuses"));
    const std::optional<QByteArray> text = FirmwareFile::readFile(fileName);
    if (!text)
        return refused(QStringLiteral("cannot be read"));
    if (IntelHexReader::looksLikeIntelHex(*text))
        return loadIntelHex(*text, givenVersion.value_or(UnknownVersion));
    Loaded loaded = loadWindowFormat(*text);
    if (!loaded.firmware) {
        // Looked at only after a refusal, so it changes the wording and never rejects a file that
        // loaded.
        if (const QString why = binaryFault(fileName, *text); !why.isEmpty())
            loaded.error = why;
    } else if (givenVersion && *givenVersion != loaded.firmware->version) {
        // A given version that equals the file's own, byte for byte, is accepted.
        return refused(QStringLiteral("it carries its own version %1; --firmware-version is for Intel HEX files, "
                                      "which carry none").arg(QString::fromLocal8Bit(loaded.firmware->version)));
    }
    return loaded;
}

bool isUsableVersion(const QByteArray& version)
{
    // A line break or a zero byte would cut the version line, and an empty
    // one would make the last record line the version.
    return !version.isEmpty() && !version.contains('\r') && !version.contains('\n') && !version.contains('\0');
}

QByteArray windowFileText(const Firmware& firmware)
{
    return firmware.recordLines.join("\r\n") + "\r\n" + firmware.version + "\r\n";
}

QString addressOf(const QByteArray& record)
{
    if (!RecordLayout::hasAddress(record))
        return QStringLiteral("none");
    // Padded to four digits: 0x1F0 gives "01F0".
    return QStringLiteral("%1").arg(RecordLayout::address(record), 4, 16, QChar('0')).toUpper();
}

} // namespace FirmwareSource
