// What a station did with one board: the line of the record file and of
// --json, one JSON object that stands on its own.
#pragma once

#include "upload/FailureKind.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

struct BoardRecord {
    enum class Result { Passed, Failed, Skipped };

    int board = 0; // counted from 1 in the station's run
    QDateTime at;  // when it ended, UTC
    QString station;
    QString port;
    QString device;
    QString usb;
    QString serialNumber;
    QByteArray versionBefore;
    // As the device said it after the upload; nothing when it did not answer again.
    std::optional<QByteArray> versionAfter;
    Result result = Result::Passed;
    FailureKind failure = FailureKind::None;
    QString message; // why it failed, or why it was skipped
    int records = 0;
    int total = 0;
    int resends = 0;
    double seconds = 0; // from the board's version reply to the end of its upload

    static QString resultName(Result result);
    // The "board" event; `file` is the file's facts as "start" has them,
    // `time` the seconds since the station started.
    QJsonObject toJson(const QJsonObject& file, double time) const;
};
