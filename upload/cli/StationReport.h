// What a station shows: on a terminal a tally line redrawn in place below
// one line per board, and the final tally on standard output; with --json
// a "board" line per board and a summary with the tally. Every board also
// goes to the record file when there is one.
#pragma once

#include "upload/cli/JsonReport.h"
#include "upload/cli/RecordLog.h"
#include "upload/Station.h"

#include <QElapsedTimer>
#include <QJsonObject>

#include <cstdio>

class StationReport : public StationObserver {
public:
    struct Streams {
        JsonReport* json = nullptr; // --json
        RecordLog* log = nullptr;   // --log
        bool live = false;          // standard error takes a redrawn line
    };

    StationReport(Streams streams, QJsonObject file);

    void boardStarted(const QString& port, const QByteArray& versionBefore) override;
    void boardEnded(const BoardRecord& board) override;
    void portMessage(const QString& port, const QString& message) override;
    void tallyChanged(const StationTally& tally) override;
    void ended(const StationTally& tally, int status, FailureKind kind) override;

    // "passed 3  failed 0  skipped 1  of 10  42 boards an hour", as the
    // tally line and the final line read.
    static QString tallyText(const StationTally& tally);
    // Writing to the record file failed: the station stops, as a board
    // without its record would be lost.
    bool mustStop() const override { return failedLog; }

private:
    void say(const QString& line, std::FILE* stream);
    void drawTally();

    Streams streams;
    QJsonObject file;
    QElapsedTimer clock;
    StationTally last;
    QString drawn; // the tally line on the screen, empty when none is
    bool failedLog = false;
};
