// What an upload run tells about its ports as they go, for the terminal's
// live rows, plain lines or JSON events.
#pragma once

#include "upload/FailureKind.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

struct PortReport {
    // Skipped: the version policy left the board as it was; `message` says why.
    enum class Result { Running, Done, Skipped, Error };
    // Where a running port is.
    // AwaitingOthers: the device said its version; the question waits for
    // the other ports' versions.
    enum class Step { Version, AwaitingOthers, Confirming, ProgrammingMode, Erasing, Records };
    QString port;             // as named: "COM3" or a path
    QString device;           // the device it reached, links resolved
    QByteArray versionBefore; // the device's, once it answered
    QByteArray versionAfter;  // the file's, after a successful upload
    QByteArray fileVersion;
    Result result = Result::Running;
    Step step = Step::Version;
    FailureKind failure = FailureKind::None;
    QString message;
    int records = 0; // acknowledged, or sent last and left unanswered
    int total = 0;
    int resends = 0;
    int copies = 0;  // of the item outstanding, the first included
    int retries = 0; // the copies allowed of one item
    // The record outstanding or last sent (counted from 1; 0 while a
    // command is) and its load address.
    int record = 0;
    QString recordAddress;
    bool lastRecordAnswered = false;
    // The file ends with an end-of-file record, which a device that starts
    // its new firmware on it may leave unanswered.
    bool endsWithEndRecord = false;
    bool versionOnly = false; // --info: nothing is uploaded
    double seconds = 0;       // since the port was opened
    double recordSeconds = 0; // since record 1 went out
    double quietSeconds = 0;  // since the device last sent a byte, or the port opened
    // Left quiet so that late answers to lost replies could still come,
    // under this turnaround bound.
    double quietLineSeconds = 0;
    qint64 replyWithinMs = 0;

    // Records a second once they have gone on long enough for the rate to
    // mean something; nothing before.
    std::optional<double> recordRate() const
    {
        constexpr double ShortestSpan = 0.5;
        if (records == 0 || recordSeconds < ShortestSpan)
            return std::nullopt;
        return records / recordSeconds;
    }
};

class RunObserver {
public:
    virtual ~RunObserver() = default;
    // Each copy of a command or record as it goes out.
    virtual void sent(const PortReport& port) = 0;
    virtual void versionKnown(const PortReport& port) = 0;
    virtual void progress(const PortReport& port) = 0;
    // The device said its version; the question waits for the other ports'.
    virtual void awaitingOthers(const PortReport&) {}
    // A question is about to be put on the terminal.
    virtual void questionAhead() {}
    // Each port ends here exactly once, done or with its error.
    virtual void finished(const PortReport& port) = 0;
    virtual void summary(const QList<PortReport>& ports, int status) = 0;
};
