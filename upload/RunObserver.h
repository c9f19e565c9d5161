// What an upload run tells about its ports as they go, for the terminal's
// progress lines, plain lines or JSON events.
#pragma once

#include "upload/FailureKind.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct PortReport {
    enum class Result { Running, Done, Error };
    QString port;
    QByteArray versionBefore; // the device's, once it answered
    QByteArray versionAfter;  // the file's, after a successful upload
    QByteArray fileVersion;
    Result result = Result::Running;
    FailureKind failure = FailureKind::None;
    QString message;
    int records = 0; // acknowledged, or sent last and left unanswered
    int total = 0;
    int resends = 0;
    bool lastRecordAnswered = false;
    // The file ends with an end-of-file record, which a device that starts
    // its new firmware on it may leave unanswered.
    bool endsWithEndRecord = false;
    double seconds = 0;       // since the port was opened
    double recordSeconds = 0; // since record 1 went out
};

class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void versionKnown(const PortReport& port) = 0;
    virtual void progress(const PortReport& port) = 0;
    // Each port ends here exactly once, done or with its error.
    virtual void finished(const PortReport& port) = 0;
    virtual void summary(const QList<PortReport>& ports, int status) = 0;
};
