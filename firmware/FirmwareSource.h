// The firmware that qumo-upload sends, read from either kind of file: the
// window's own (record lines without colons, then a version line), checked
// by the window's rules, or Intel HEX as toolchains write it.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <optional>

namespace FirmwareSource {

inline const QByteArray UnknownVersion = QByteArrayLiteral("unknown");

struct Firmware {
    QByteArrayList records;
    QByteArray version;
    // Each record as its text line without a colon, as the window's file holds it.
    QByteArrayList recordLines;
};

struct Loaded {
    std::optional<Firmware> firmware;
    // Why the file was refused, naming the line when a line is at fault.
    QString error;
};

// `givenVersion` is the version of an Intel HEX file, which carries none; a
// file of the window's format is refused when it carries another one.
Loaded load(const QString& fileName, const std::optional<QByteArray>& givenVersion = std::nullopt);

// A version text that a file of the window's format can carry as its last line.
bool isUsableVersion(const QByteArray& version);

// The window's file for the firmware: its record lines, then the version line.
QByteArray windowFileText(const Firmware& firmware);

// The load address of a record, for messages.
QString addressOf(const QByteArray& record);

} // namespace FirmwareSource
