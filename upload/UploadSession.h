// One device's upload as a state machine with neither a port nor a clock of
// its own: the caller hands in the bytes received and the time, calls tick()
// when nextDueMs() comes, and gets the bytes to send through the writer.
// Version query, confirmation, programming mode, a pause while the device
// erases, then the records, each one acknowledged before the next goes out.
#pragma once

#include "ReplyArbiter.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <functional>
#include <optional>

class UploadSession {
public:
    enum class State {
        Idle,
        AwaitingVersion,
        Confirming,
        AwaitingProgrammingMode,
        Pausing,
        AwaitingRecord,
        AwaitingLastReply,
        Succeeded,
        Failed,
    };
    enum class Failure { None, Silent, Rejected, WriteFailed, Declined, Interrupted };

    struct Settings {
        // Sends of one item without an answer, or refusals of it, before giving up.
        int retries = 20;
        // Only ask for the device's version.
        bool versionOnly = false;
    };

    static constexpr qint64 retransmissionMs = ReplyArbiter::retransmissionMs;
    // The device erases after it entered programming mode.
    static constexpr qint64 pauseBeforeFirstRecordMs = 400;
    // How long the last record waits for its answer at least: many devices
    // start the new firmware on it without answering.
    static constexpr qint64 shortestLastReplyWaitMs = 1000;

    // Writes bytes to the device; false when they did not all go out.
    using Writer = std::function<bool(const QByteArray&)>;

    UploadSession(QByteArrayList records, Settings settings, Writer writer);

    void start(qint64 nowMs);
    // The person's (or --yes's) answer while Confirming.
    void confirm(bool yes, qint64 nowMs);
    void received(const QByteArray& bytes, qint64 nowMs);
    void tick(qint64 nowMs);
    // When tick() has something to do next, if anything.
    std::optional<qint64> nextDueMs() const;
    void interrupt();

    State state() const { return current; }
    bool finished() const { return current == State::Succeeded || current == State::Failed; }
    Failure failure() const { return failed; }
    // What went wrong and where, for a person.
    QString failureText() const { return failedText; }
    const QByteArray& deviceVersion() const { return version; }
    int recordCount() const { return int(records.size()); }
    int recordsAcknowledged() const { return acknowledged; }
    // Records that went out and were acknowledged, or the last record left unanswered.
    int recordsDone() const;
    int resends() const { return resendCount; }
    bool lastRecordAnswered() const { return lastAnswered; }
    // The item outstanding or last sent, for messages: "record 5 of 20 (address 0140)".
    QString itemText() const;

private:
    void send(const QByteArray& item, qint64 nowMs);
    bool transmit(qint64 nowMs);
    void act(const QByteArray& line, qint64 nowMs);
    void answered(const QByteArray& line, qint64 nowMs);
    void refused(qint64 nowMs);
    void sendRecord(int index, qint64 nowMs);
    void fail(Failure why, const QString& text);
    bool awaitingReply() const;
    qint64 lastReplyWaitMs() const;

    QByteArrayList records;
    Settings settings;
    Writer writer;
    ReplyArbiter arbiter;

    State current = State::Idle;
    Failure failed = Failure::None;
    QString failedText;
    QByteArray version;
    QByteArray buffer;
    QByteArray item;
    QByteArray lastUnexpected;
    int recordIndex = -1;
    int acknowledged = 0;
    int resendCount = 0;
    int sendsUnanswered = 0;
    int refusals = 0;
    bool lastAnswered = false;
    qint64 lastSendMs = 0;
    qint64 pauseEndsMs = 0;
};
