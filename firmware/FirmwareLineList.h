// FirmwareLineList: the lines of a loaded firmware file, its first record
// lines turned into firmware records, the rest (the version line at least)
// text. The text stays in the file's buffer and the records lie in one array,
// so that a large file costs a few allocations; an entry becomes a byte
// string of its own only when asked for.
#pragma once

#include "firmware/TextLines.h"

#include <QByteArray>
#include <QByteArrayList>

class FirmwareLineList {
public:
    FirmwareLineList() = default;
    // The lines as text, none converted.
    explicit FirmwareLineList(TextLines lines);
    // Lines 0 to converted - 1 are records, each written at recordOffset()
    // of its line in records.
    FirmwareLineList(TextLines lines, QByteArray records, qsizetype converted);

    // Where the record of a line lies in the records: at half the line's
    // position. A line's pairs take at most half the characters up to the
    // next line, so records never overlap, and no table of offsets is needed.
    static qsizetype recordOffset(const TextLines& lines, qsizetype index) { return lines.position(index) / 2; }
    // Room for the records of every line before the last one.
    static qsizetype recordsSize(const TextLines& lines) { return recordOffset(lines, lines.size() - 1); }

    qsizetype size() const { return lines.size(); }
    bool isEmpty() const { return lines.isEmpty(); }
    // The record or the text line; an index outside the list is a fault of
    // the caller.
    QByteArray at(qsizetype index) const;
    void clear() { *this = FirmwareLineList(); }
    QByteArrayList toList() const;

private:
    TextLines lines;
    QByteArray records;
    qsizetype converted = 0;
};
