// Intel HEX as toolchains write it: a colon before every record, a byte
// count that matches the record, a checksum, and an end-of-file record.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <optional>

namespace IntelHexReader {

// Whether a text is meant as Intel HEX: its first line begins with a colon.
bool looksLikeIntelHex(const QByteArray& text);

struct Result {
    // The record lines without their colons, up to and with the end-of-file
    // record: each one a record line of the uploader's own files.
    QByteArrayList recordLines;
    // On failure: the line at fault (counted from 1) and what is wrong.
    int faultLine = 0;
    QString fault;
    bool ok() const { return fault.isEmpty(); }
};

Result read(const QByteArray& text);

} // namespace IntelHexReader
