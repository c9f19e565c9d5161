#include "UploadSession.h"

#include "ByteText.h"
#include "FirmwareSource.h"

#include <algorithm>

using namespace BootloaderProtocol;

UploadSession::UploadSession(QByteArrayList records, Settings settings, Writer writer)
    : records(std::move(records)), settings(settings), writer(std::move(writer))
{
}

void UploadSession::start(qint64 nowMs)
{
    if (current != State::Idle)
        return;
    current = State::AwaitingVersion;
    send(VersionQuery, nowMs);
}

void UploadSession::confirm(bool yes, qint64 nowMs)
{
    if (current != State::Confirming)
        return;
    if (!yes) {
        fail(Failure::Declined, QStringLiteral("the upload was not confirmed; nothing was sent after the version query"));
        return;
    }
    current = State::AwaitingProgrammingMode;
    refusals = 0;
    send(ProgrammingModeCommand, nowMs);
}

void UploadSession::received(const QByteArray& bytes, qint64 nowMs)
{
    if (current == State::Idle || finished())
        return;
    buffer += bytes;
    arbiter.heard(nowMs);
    while (!finished()) {
        const std::optional<QByteArray> line = takeReplyLine(buffer);
        if (!line)
            break;
        // While confirming or pausing nothing is outstanding: late copies' replies.
        if (!awaitingReply())
            continue;
        if (const std::optional<QByteArray> chosen = arbiter.replied(*line, nowMs))
            act(*chosen, nowMs);
    }
}

void UploadSession::tick(qint64 nowMs)
{
    if (finished())
        return;
    if (current == State::Pausing) {
        if (nowMs >= pauseEndsMs)
            sendRecord(0, nowMs);
        return;
    }
    if (const std::optional<QByteArray> chosen = arbiter.settle(nowMs)) {
        act(*chosen, nowMs);
        return;
    }
    // While the replies to several copies are gathered, nothing goes out.
    if (!awaitingReply() || arbiter.settleAtMs())
        return;
    if (current == State::AwaitingLastReply) {
        if (nowMs >= lastSendMs + lastReplyWaitMs()) {
            current = State::Succeeded;
            lastAnswered = false;
        }
        return;
    }
    if (nowMs < lastSendMs + retransmissionMs)
        return;
    if (sendsUnanswered >= settings.retries) {
        QString what = QStringLiteral("the device stayed silent through %1 sends of %2").arg(sendsUnanswered).arg(itemText());
        if (!lastUnexpected.isEmpty())
            what += QStringLiteral(", but for replies that do not answer it (the last: \"%1\")").arg(byteText(lastUnexpected));
        fail(Failure::Silent, what);
        return;
    }
    // An unexpected reply answered the copies sent so far: the next is news.
    if (arbiter.copiesSent() == 0)
        arbiter.sent(answerTo(item), nowMs);
    else
        arbiter.resent(nowMs);
    ++resendCount;
    transmit(nowMs);
}

std::optional<qint64> UploadSession::nextDueMs() const
{
    if (finished())
        return std::nullopt;
    if (current == State::Pausing)
        return pauseEndsMs;
    if (const std::optional<qint64> settleAt = arbiter.settleAtMs())
        return settleAt;
    if (current == State::AwaitingLastReply)
        return lastSendMs + lastReplyWaitMs();
    if (awaitingReply())
        return lastSendMs + retransmissionMs;
    return std::nullopt;
}

void UploadSession::interrupt()
{
    if (finished())
        return;
    fail(Failure::Interrupted, QStringLiteral("interrupted at %1; %2 of %3 records acknowledged")
                                   .arg(itemText()).arg(acknowledged).arg(records.size()));
}

int UploadSession::recordsDone() const
{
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

void UploadSession::send(const QByteArray& next, qint64 nowMs)
{
    item = next;
    sendsUnanswered = 0;
    lastUnexpected.clear();
    arbiter.sent(answerTo(item), nowMs);
    transmit(nowMs);
}

bool UploadSession::transmit(qint64 nowMs)
{
    lastSendMs = nowMs;
    ++sendsUnanswered;
    if (writer(item))
        return true;
    fail(Failure::WriteFailed, QStringLiteral("writing %1 to the port failed").arg(itemText()));
    return false;
}

void UploadSession::act(const QByteArray& line, qint64 nowMs)
{
    const ReplyKind kind = kindOf(line);
    if (kind == answerTo(item)) {
        answered(line, nowMs);
    } else if (kind == ReplyKind::NegativeAcknowledgement) {
        refused(nowMs);
    } else {
        // Not an answer to what is outstanding: it is still outstanding.
        lastUnexpected = line;
    }
}

void UploadSession::answered(const QByteArray& line, qint64 nowMs)
{
    refusals = 0;
    switch (current) {
    case State::AwaitingVersion:
        version = BootloaderProtocol::deviceVersion(line);
        current = settings.versionOnly ? State::Succeeded : State::Confirming;
        break;
    case State::AwaitingProgrammingMode:
        current = State::Pausing;
        pauseEndsMs = nowMs + pauseBeforeFirstRecordMs;
        break;
    case State::AwaitingRecord:
        ++acknowledged;
        sendRecord(recordIndex + 1, nowMs);
        break;
    case State::AwaitingLastReply:
        ++acknowledged;
        lastAnswered = true;
        current = State::Succeeded;
        break;
    default:
        break;
    }
}

void UploadSession::refused(qint64 nowMs)
{
    if (++refusals >= settings.retries) {
        fail(Failure::Rejected, QStringLiteral("the device refused %1 %2 times").arg(itemText()).arg(refusals));
        return;
    }
    ++resendCount;
    send(item, nowMs);
}

void UploadSession::sendRecord(int index, qint64 nowMs)
{
    if (records.isEmpty()) {
        current = State::Succeeded;
        return;
    }
    recordIndex = index;
    refusals = 0;
    current = index == records.size() - 1 ? State::AwaitingLastReply : State::AwaitingRecord;
    send(records[index], nowMs);
}

void UploadSession::fail(Failure why, const QString& text)
{
    current = State::Failed;
    failed = why;
    failedText = text;
}

bool UploadSession::awaitingReply() const
{
    return current == State::AwaitingVersion || current == State::AwaitingProgrammingMode
           || current == State::AwaitingRecord || current == State::AwaitingLastReply;
}

qint64 UploadSession::lastReplyWaitMs() const
{
    // A slow device gets twice its longest turnaround.
    return std::max(shortestLastReplyWaitMs, 2 * arbiter.turnaroundMs());
}
