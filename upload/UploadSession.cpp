#include "upload/UploadSession.h"

#include "upload/ByteText.h"
#include "firmware/FirmwareSource.h"

#include <algorithm>

using namespace BootloaderProtocol;
using Verdict = HostExchange::Verdict;

namespace {

// What a session given no Events tells goes here, to no one.
class IgnoredEvents : public UploadSession::Events {
public:
    void versionKnown() override {}
    void confirmationWanted() override {}
    void firstRecordSent() override {}
    void recordAcknowledged() override {}
    void finished() override {}
};

IgnoredEvents ignoredEvents;

} // namespace

UploadSession::UploadSession(QByteArrayList records, Settings settings, Writer writer, Events* events)
    : records(std::move(records)), settings(settings), writer(std::move(writer)), events(events ? events : &ignoredEvents),
      exchange(settings.replyWithinMs)
{
}

void UploadSession::start(qint64 nowMs)
{
    if (current != State::Idle)
        return;
    current = State::AwaitingVersion;
    send(Item::VersionQuery, VersionQuery, nowMs);
}

void UploadSession::confirm(bool yes, qint64 nowMs)
{
    if (current != State::Confirming)
        return;
    if (!yes) {
        fail(FailureKind::Declined, QStringLiteral("the upload was not confirmed; nothing was sent after the version query"));
        return;
    }
    current = State::AwaitingProgrammingMode;
    send(Item::ProgrammingMode, ProgrammingModeCommand, nowMs);
}

void UploadSession::received(const QByteArray& bytes, qint64 nowMs)
{
    if (current == State::Idle || finished())
        return;
    buffer += bytes;
    exchange.received(buffer, nowMs);
    // One batch of bytes may hold several replies, and each is judged in the state the one before
    // left behind. Once the session has finished, the rest stay unread.
    while (!finished()) {
        const std::optional<HostExchange::Reply> reply = exchange.nextReply();
        if (!reply)
            break;
        act(*reply, nowMs);
    }
}

void UploadSession::act(const HostExchange::Reply& reply, qint64 nowMs)
{
    if (reply.verdict == Verdict::Foreign || reply.kind == ReplyKind::Ignored)
        lastUnexpected = reply.line;
    if (!awaitingReply())
        return;
    if (reply.verdict == Verdict::Taken) {
        taken(reply.line, nowMs);
        return;
    }
    if (reply.verdict != Verdict::Refused && reply.verdict != Verdict::Ambiguous)
        return;
    // An end record is sent again only when refused: a device that took it
    // may be running its new firmware already.
    if (current == State::AwaitingLastReply && !exchange.refused())
        return;
    if (exchange.refused()) {
        ++refusals;
        sendAgain(Copy::Counted, nowMs);
        return;
    }
    // The reply may be a late answer to a copy sent before. A copy at once
    // lets its answer decide; once the doubt outlasts a few, the line is
    // left quiet until nothing else can be answered, which ends every
    // reading where the device is behind.
    if (awaitingQuietLine)
        return;
    if (itemDoubtCopies < DoubtCopies)
        sendAgain(Copy::Doubt, nowMs);
    else
        beginQuietLine(nowMs);
}

void UploadSession::tick(qint64 nowMs)
{
    if (finished())
        return;
    if (current == State::Pausing) {
        exchange.settle(nowMs);
        if (nowMs >= pauseEndsMs)
            sendRecord(pausedRecord, nowMs);
        return;
    }
    const std::optional<qint64> due = nextDueMs();
    if (!awaitingReply() || !due || nowMs < *due)
        return;
    const Verdict verdict = exchange.settle(nowMs);
    if (current == State::AwaitingLastReply && !exchange.refused()) {
        succeed();
        return;
    }
    if (verdict == Verdict::Taken) {
        taken(exchange.answerLine(), nowMs);
        return;
    }
    if (awaitingQuietLine && exchange.quietAtMs())
        return;
    // Silence, or a quiet line after doubt or a busy board that left it
    // untaken in some reading: either way no copy of it can be answered any more.
    if (!awaitingQuietLine) {
        exchange.silenceOutlasted();
        // A record met by silence twice: the board is busy (erasing, say) and
        // may yet answer what it got. More copies into that work would leave
        // doubt to be waited out later; one quiet line before the next copy
        // leaves none (and none is waited for when no copy may follow).
        const bool copyMayFollow = exchange.copies() - itemDoubtCopies < settings.retries;
        if (current == State::AwaitingRecord && exchange.silences() == 2 && copyMayFollow && exchange.quietAtMs()) {
            beginQuietLine(nowMs);
            return;
        }
    }
    endQuietLine(nowMs);
    sendAgain(Copy::Counted, nowMs);
}

std::optional<qint64> UploadSession::nextDueMs() const
{
    if (finished())
        return std::nullopt;
    if (current == State::Pausing)
        return pauseEndsMs;
    // The end record gets the longest interval, or the bound if tighter, to
    // be refused; no answer by then is taken as a device that started its
    // new firmware.
    if (current == State::AwaitingLastReply)
        return exchange.lastSentMs() + std::min(HostExchange::longestRetransmissionMs, settings.replyWithinMs) + 1;
    // In doubt: a read once no copy can be answered settles it.
    if (awaitingQuietLine) {
        if (const std::optional<qint64> quietAtMs = exchange.quietAtMs())
            return *quietAtMs;
    }
    if (awaitingReply())
        return exchange.nextCopyDueMs();
    return std::nullopt;
}

void UploadSession::interrupt()
{
    if (finished())
        return;
    if (current == State::Confirming) {
        fail(FailureKind::Interrupted, QStringLiteral("interrupted at the confirmation; nothing was sent after the version query"));
        return;
    }
    fail(FailureKind::Interrupted, QStringLiteral("interrupted at %1; %2 of %3 records acknowledged")
                                   .arg(itemText()).arg(acknowledged).arg(records.size()));
}

void UploadSession::deviceGone()
{
    if (finished())
        return;
    // A board that starts its firmware on the end record may leave the bus
    // with it (one with USB of its own): the end record went unanswered,
    // as the rest of its wait would have found.
    if (current == State::AwaitingLastReply && !exchange.refused()) {
        succeed();
        return;
    }
    fail(FailureKind::Unplugged, QStringLiteral("the device went away at %1; %2 of %3 records acknowledged")
                                  .arg(itemText()).arg(acknowledged).arg(records.size()));
}

int UploadSession::recordsDone() const
{
    // An end record left unanswered is added to the acknowledged ones: of 20 records, 19
    // acknowledged plus that one give 20. The recordIndex test keeps a version-only run at 0.
    return acknowledged + (current == State::Succeeded && !lastAnswered && recordIndex >= 0 ? 1 : 0);
}

QString UploadSession::itemText() const
{
    if (item == VersionQuery)
        return QStringLiteral("the version query");
    if (item == ProgrammingModeCommand)
        return QStringLiteral("the programming-mode command");
    if (recordIndex < 0)
        return QStringLiteral("nothing");
    return QStringLiteral("record %1 of %2 (address %3)")
        .arg(recordIndex + 1)
        .arg(records.size())
        .arg(FirmwareSource::addressOf(records[recordIndex]));
}

std::optional<int> UploadSession::recordInHand() const
{
    // Goes by the exchange's item and not by `current`, so it still names the record during a
    // pause before the end record and after the session has finished.
    if (exchange.item() != HostExchange::Item::Record || recordIndex < 0)
        return std::nullopt;
    return recordIndex;
}

void UploadSession::send(HostExchange::Item kind, const QByteArray& bytes, qint64 nowMs)
{
    item = bytes;
    refusals = 0;
    itemDoubtCopies = 0;
    endQuietLine(nowMs);
    lastUnexpected.clear();
    exchange.begin(kind);
    transmit(nowMs);
}

void UploadSession::sendAgain(Copy copy, qint64 nowMs)
{
    if (copy == Copy::Doubt)
        ++itemDoubtCopies;
    else if (exchange.copies() - itemDoubtCopies >= settings.retries) {
        if (refusals > 0) {
            fail(FailureKind::Rejected, QStringLiteral("the device refused %1 %2 times").arg(itemText()).arg(refusals));
            return;
        }
        QString what = QStringLiteral("the device stayed silent through %1 sends of %2")
                           .arg(exchange.copies() - itemDoubtCopies)
                           .arg(itemText());
        if (!lastUnexpected.isEmpty())
            what += QStringLiteral(", but for replies that do not answer it (the last: \"%1\")").arg(byteText(lastUnexpected));
        fail(FailureKind::Silent, what);
        return;
    }
    ++resendCount;
    transmit(nowMs, copy == Copy::Doubt);
}

bool UploadSession::transmit(qint64 nowMs, bool forDoubt)
{
    exchange.sent(nowMs, forDoubt);
    if (writer(item))
        return true;
    fail(FailureKind::Write, QStringLiteral("writing %1 to the port failed").arg(itemText()));
    return false;
}

void UploadSession::taken(const QByteArray& line, qint64 nowMs)
{
    switch (current) {
    case State::AwaitingVersion:
        version = BootloaderProtocol::deviceVersion(line);
        events->versionKnown();
        if (settings.versionOnly) {
            succeed();
        } else {
            current = State::Confirming;
            events->confirmationWanted();
        }
        break;
    case State::AwaitingProgrammingMode:
        // Record 0 is not sent from here; tick() sends it when the pause for erasing is over.
        pause(0, nowMs + HostExchange::pauseBeforeFirstRecordMs);
        break;
    case State::AwaitingRecord:
        // Counters change before the event, so that a handler reading the session sees this record
        // included.
        ++acknowledged;
        lastAnswered = recordIndex + 1 == records.size();
        events->recordAcknowledged();
        if (lastAnswered)
            succeed();
        else
            sendRecord(recordIndex + 1, nowMs);
        break;
    case State::AwaitingLastReply:
        ++acknowledged;
        lastAnswered = true;
        events->recordAcknowledged();
        succeed();
        break;
    default:
        break;
    }
}

void UploadSession::sendRecord(int index, qint64 nowMs)
{
    if (records.isEmpty()) {
        succeed();
        return;
    }
    const bool endRecordLast = index == records.size() - 1 && isEndRecord(records[index]);
    // Its answer must be its own: while a copy of a record before may still
    // be answered late, the end record's answer could not be told from it.
    if (endRecordLast) {
        exchange.settle(nowMs);
        if (const std::optional<qint64> quietAtMs = exchange.quietAtMs()) {
            // A read at that moment shows whether a late answer came after all.
            pause(index, std::max(*quietAtMs, nowMs + 1));
            quietSinceMs = nowMs;
            return;
        }
    }
    recordIndex = index;
    current = endRecordLast ? State::AwaitingLastReply : State::AwaitingRecord;
    if (index == 0)
        events->firstRecordSent();
    send(Item::Record, records[index], nowMs);
}

void UploadSession::beginQuietLine(qint64 nowMs)
{
    awaitingQuietLine = true;
    quietSinceMs = nowMs;
}

void UploadSession::endQuietLine(qint64 nowMs)
{
    awaitingQuietLine = false;
    if (quietSinceMs >= 0)
        quietLineTotalMs += nowMs - quietSinceMs;
    quietSinceMs = -1;
}

void UploadSession::pause(int record, qint64 untilMs)
{
    current = State::Pausing;
    pausedRecord = record;
    pauseEndsMs = untilMs;
}

void UploadSession::fail(FailureKind why, const QString& text)
{
    // The outcome is stored before the event, since the owner may read it in the handler.
    current = State::Failed;
    failed = why;
    failedText = text;
    events->finished();
}

void UploadSession::succeed()
{
    current = State::Succeeded;
    events->finished();
}

bool UploadSession::awaitingReply() const
{
    return current == State::AwaitingVersion || current == State::AwaitingProgrammingMode
           || current == State::AwaitingRecord || current == State::AwaitingLastReply;
}
