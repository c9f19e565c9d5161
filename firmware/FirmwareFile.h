// The rules of a firmware file: hexadecimal record lines without a leading
// colon, then one version line. No widget here, so that the window, the
// fuzzer and the benchmark all run the very same code.
#pragma once

#include "firmware/FirmwareLineList.h"
#include "firmware/TextLines.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace FirmwareFile {

// Whether the file has a last-write time that a DOS date can hold; a missing
// name, a folder, anything but a regular file, or a time outside 1980..2107
// has none.
bool hasFileAge(const QString& fileName);

// The whole file as stored, or nothing when it cannot be opened or read.
std::optional<QByteArray> readFile(const QString& fileName);

// The lines of TextLines::split, each a byte string of its own.
QByteArrayList splitLines(const QByteArray& text);

// Characters 3 to 6 of the first line, the first record's load address,
// read "0100".
bool firstLineMatches(QByteArrayView line);

enum class TChecksum { Passes, Fails, Unreadable };

// All pairs but the checksum pair, summed modulo 256, must complement it.
// An odd line leaves out its character just before the checksum pair.
// Unreadable: the line has no checksum pair, or a pair that is read is not
// two hexadecimal digits.
TChecksum testChecksum(QByteArrayView line);

// One byte per pair of digits, in order; an odd last character is dropped.
// Nothing when a pair is not two hexadecimal digits.
std::optional<QByteArray> toRecord(QByteArrayView line);

// The first check of a file's lines that failed, in the order they run.
enum class TFault { None, FirstLine, Checksum, Unreadable, Unconvertible };

struct TCheckedLines {
    // The file's lines; its record lines replaced by their records as far as
    // the conversion got (all of them when nothing failed). The last line,
    // the version line, stays text.
    QByteArrayList lines;
    // The record lines that passed the checksum test, in file order, up to
    // an unreadable one; empty when the first-line test failed.
    QByteArrayList passedLines;
    TFault fault = TFault::None;
    // The line at fault: 0 for the first-line test, otherwise the first line
    // that failed its checksum, or the unreadable or unconvertible one.
    qsizetype faultLine = -1;
};

// checkText on lines that are byte strings of their own.
TCheckedLines checkLines(const QByteArrayList& lines);

struct TCheckedText {
    // As TCheckedLines::lines, in the file's own buffer.
    FirmwareLineList lines;
    // The lines of TCheckedLines::passedLines: lines 0 to testedLines - 1
    // but those in failedLines, which is in ascending order.
    qsizetype testedLines = 0;
    QList<qsizetype> failedLines;
    TFault fault = TFault::None;
    qsizetype faultLine = -1;
};

// Runs the first-line test, the checksum test of every record line (all of
// them, unless one is unreadable) and, when both pass, the conversion.
// Lines must hold at least one line.
TCheckedText checkText(const TextLines& lines);

} // namespace FirmwareFile
