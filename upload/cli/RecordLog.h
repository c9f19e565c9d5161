// --log FILE: one JSON line per board, appended and flushed to the disk as
// each board ends, so that a crash or a power cut loses at most the board
// in hand, and two stations may share one file.
#pragma once

#include <QFile>
#include <QJsonObject>
#include <QString>

class RecordLog {
public:
    // Opens the file for appending; false, with `error`, when it cannot.
    bool open(const QString& path, QString* error);
    bool isOpen() const { return file.isOpen(); }
    // False, with `error`, when the line did not reach the disk whole.
    bool append(const QJsonObject& line, QString* error);

private:
    QFile file;
};
