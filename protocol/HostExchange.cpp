#include "protocol/HostExchange.h"

#include <algorithm>

using BootloaderProtocol::ReplyKind;

void HostExchange::begin(Item item)
{
    current = item;
    readings.follow(++itemNumber);
    open = true;
    copiesSent = 0;
    silencesThisItem = 0;
    doubtCopiesThisItem = 0;
    answer.clear();
}

void HostExchange::sent(qint64 nowMs, bool forDoubt)
{
    if (!open)
        return;
    doubtCopiesThisItem += forDoubt;
    if (copiesSent++ == 0)
        firstSendMs = nowMs;
    lastSendMs = nowMs;
    readings.sent(itemNumber, current, nowMs);
}

void HostExchange::received(QByteArray& received, qint64 readMs)
{
    // A line completed by this read may answer anything written before it.
    for (ReplyFraming::Line& line : framing.take(received, readMs))
        waiting.push_back({std::move(line.text), line.kind, readings.sentCount(), line.leftAfterMs, readMs});
}

std::optional<HostExchange::Reply> HostExchange::nextReply()
{
    if (waiting.empty())
        return std::nullopt;
    const TakenLine taken = std::move(waiting.front());
    waiting.pop_front();
    const ReplyKind kind = taken.kind;
    if (!readings.replied(kind, taken.horizon, taken.leftAfterMs))
        return Reply{taken.line, kind, Verdict::Foreign};
    noteAnswer(taken.line, kind);
    const Verdict now = verdict(taken.readMs);
    return Reply{now == Verdict::Taken ? answer : taken.line, kind, now};
}

void HostExchange::noteAnswer(const QByteArray& line, ReplyKind kind)
{
    if (open && kind == BootloaderProtocol::answerTo(current))
        answer = line;
}

HostExchange::Verdict HostExchange::settle(qint64 nowMs)
{
    readings.expire(completeUpToMs());
    return verdict(nowMs);
}

qint64 HostExchange::completeUpToMs() const
{
    const qint64 read = framing.lastRead();
    return waiting.empty() ? read : std::min(read, waiting.front().leftAfterMs);
}

HostExchange::Verdict HostExchange::verdict(qint64 atMs)
{
    if (!open)
        return Verdict::Stale;
    if (readings.takenInEveryReading()) {
        open = false;
        tookSomething = true;
        if (copiesSent == 1) {
            // Read late, so never shorter than the device took.
            const qint64 sample = std::max<qint64>(0, atMs - firstSendMs);
            usualTurnaroundMs = usualTurnaroundMs < 0 ? sample : (7 * usualTurnaroundMs + sample) / 8;
        }
        // Taken at its first copy, the device keeps pace again; taken with
        // no copy but those for doubt, the wait comes back to its usual,
        // halving at each such item.
        if (usualTurnaroundMs >= 0 && copiesSent == 1 + doubtCopiesThisItem) {
            const qint64 usual = std::clamp(2 * usualTurnaroundMs, retransmissionMs, longestRetransmissionMs);
            copyIntervalMs = copiesSent == 1 ? usual : std::max(copyIntervalMs / 2, usual);
        }
        return Verdict::Taken;
    }
    if (readings.needsAnotherCopy())
        return Verdict::Refused;
    return readings.takenInSomeReading() ? Verdict::Ambiguous : Verdict::Waiting;
}

qint64 HostExchange::nextCopyDueMs() const
{
    // Just past the bound, the copy before is lost for good; a device
    // silent through several such waits is busy (erasing, say), so each
    // waits twice as long, up to the usual interval.
    const int doublings = std::min(silencesThisItem, 16);
    return lastSendMs + std::min(copyIntervalMs, (turnaroundBoundMs() + 1) << doublings);
}

bool HostExchange::holdsCopyBack(qint64 nowMs) const
{
    return copyIntervalMs > retransmissionMs && nowMs < nextCopyDueMs();
}

void HostExchange::silenceOutlasted()
{
    ++silencesThisItem;
    if (tookSomething)
        copyIntervalMs = std::min(2 * copyIntervalMs, longestRetransmissionMs);
}
