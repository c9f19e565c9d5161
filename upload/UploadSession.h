// One device's upload as a state machine with neither a port nor a clock of
// its own: the caller hands in the bytes received and the time, calls tick()
// when nextDueMs() comes, gets the bytes to send through the writer, and
// hears what happened through its Events. Version query, confirmation,
// programming mode, a pause while the device erases, then the records, each
// one taken by the device before the next goes out (and the end record only
// once nothing sent before can still be answered). What a reply means is
// HostExchange's, as in the window; the limits, the pacing and the end of
// the upload are this program's own.
#pragma once

#include "protocol/HostExchange.h"
#include "upload/FailureKind.h"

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

    // What the session tells its owner, each as it happens and once its
    // state shows it. A handler must not call back into the session: what
    // follows (the question, closing the port) waits until the session's
    // call returns.
    class Events {
    public:
        virtual ~Events() = default;
        virtual void versionKnown() = 0;
        // Confirming: confirm() is awaited.
        virtual void confirmationWanted() = 0;
        virtual void firstRecordSent() = 0;
        virtual void recordAcknowledged() = 0;
        // Succeeded, or failed with failure().
        virtual void finished() = 0;
    };

    struct Settings {
        // Copies of one command or record, the first included, before giving up.
        int retries = 20;
        // Only ask for the device's version.
        bool versionOnly = false;
        // The longest the device takes to answer a message, from its write:
        // past it a copy is known lost, so a tight one makes losses cheap.
        qint64 replyWithinMs = HostExchange::defaultTurnaroundBoundMs;
    };

    // Copies sent at once for doubt do not count against `retries`.
    static constexpr int DoubtCopies = HostExchange::doubtCopiesBeforeQuietLine;

    // The longest the session goes on with one item: `retries` copies, each
    // given at most the longest retransmission interval, or the copies at
    // once for doubt and the wait until no copy can be answered.
    static qint64 longestItemMs(const Settings& settings)
    {
        return qint64(settings.retries) * (HostExchange::longestRetransmissionMs + settings.replyWithinMs + 2);
    }

    // Writes bytes to the device; false when they did not all go out.
    using Writer = std::function<bool(const QByteArray&)>;

    // Without `events` nothing is told; state() still shows everything.
    UploadSession(QByteArrayList records, Settings settings, Writer writer, Events* events = nullptr);

    void start(qint64 nowMs);
    // The person's (or --yes's) answer while Confirming.
    void confirm(bool yes, qint64 nowMs);
    // A read of the port at `readMs` brought `bytes`, perhaps none: the
    // copies sent are judged by what the reads showed, never by the clock alone.
    void received(const QByteArray& bytes, qint64 readMs);
    void tick(qint64 nowMs);
    // When tick() has something to do next, if anything.
    std::optional<qint64> nextDueMs() const;
    void interrupt();
    // The port's device went away (the driver found it unplugged): a
    // failure, except while the end record waits for its answer.
    void deviceGone();

    State state() const { return current; }
    bool finished() const { return current == State::Succeeded || current == State::Failed; }
    FailureKind failure() const { return failed; }
    // What went wrong and where, for a person.
    QString failureText() const { return failedText; }
    const QByteArray& deviceVersion() const { return version; }
    int recordCount() const { return int(records.size()); }
    int recordsAcknowledged() const { return acknowledged; }
    // Records that went out and were acknowledged, or the end record left unanswered.
    int recordsDone() const;
    int resends() const { return resendCount; }
    // How long the line was left quiet so that late answers to lost
    // replies could still come: what the turnaround bound cost.
    qint64 quietLineMs() const { return quietLineTotalMs; }
    // The last record was taken by the device; an end record may end the
    // upload unanswered, as many devices start their firmware on it.
    bool lastRecordAnswered() const { return lastAnswered; }
    // The item outstanding or last sent, for messages: "record 5 of 20 (address 0140)".
    QString itemText() const;
    // Copies of that item sent so far, the first included.
    int copies() const { return exchange.copies(); }
    // The record outstanding or last sent, counted from 0; none while a
    // command is.
    std::optional<int> recordInHand() const;

private:
    // Why a copy goes out again: into silence or after a refusal (counted
    // against retries), or because a reply may be a late copy's.
    enum class Copy { Counted, Doubt };

    void send(HostExchange::Item kind, const QByteArray& bytes, qint64 nowMs);
    void sendAgain(Copy copy, qint64 nowMs);
    bool transmit(qint64 nowMs, bool forDoubt = false);
    void act(const HostExchange::Reply& reply, qint64 nowMs);
    void taken(const QByteArray& line, qint64 nowMs);
    void sendRecord(int index, qint64 nowMs);
    // No record goes out before `untilMs`; then `record` does.
    void pause(int record, qint64 untilMs);
    void beginQuietLine(qint64 nowMs);
    void endQuietLine(qint64 nowMs);
    void fail(FailureKind why, const QString& text);
    void succeed();
    bool awaitingReply() const;

    QByteArrayList records;
    Settings settings;
    Writer writer;
    Events* events;
    HostExchange exchange;

    State current = State::Idle;
    FailureKind failed = FailureKind::None;
    QString failedText;
    QByteArray version;
    QByteArray buffer;
    QByteArray item;
    QByteArray lastUnexpected;
    int recordIndex = -1;
    int acknowledged = 0;
    int resendCount = 0;
    int refusals = 0;
    bool lastAnswered = false;
    qint64 pauseEndsMs = 0;
    int pausedRecord = 0;
    int itemDoubtCopies = 0;
    // The outstanding item waits for a quiet line, to settle its doubt or
    // for a busy board.
    bool awaitingQuietLine = false;
    // Since when the line is left quiet (-1: it is not), and for how long
    // in all before.
    qint64 quietSinceMs = -1;
    qint64 quietLineTotalMs = 0;
};
