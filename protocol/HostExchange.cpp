/*
 * Follows one outstanding item from begin() to its verdict, while readings weighs which sent
 * copies the replies could answer. received() queues lines and nextReply() judges them in order;
 * settle() judges by time alone. The item closes once every reading has it taken.
 */
#include "protocol/HostExchange.h"

#include <algorithm>

using BootloaderProtocol::ReplyKind;

void HostExchange::begin(Item item)
{
    current = item;
    readings.follow(++itemNumber);
    open = true;
    copiesSent = 0;
    answer.clear();
}

void HostExchange::sent(qint64 nowMs)
{
    if (!open)
        return;
    if (copiesSent++ == 0)
        firstSendMs = nowMs;
    lastSendMs = nowMs;
    readings.sent(itemNumber, current, nowMs);
}

void HostExchange::received(QByteArray& received, qint64 nowMs)
{
    // The send count and time are stored with the line, since more copies may go out before
    // nextReply() reaches it.
    for (QByteArray& line : framing.take(received))
        waiting.push_back({std::move(line), readings.sentCount(), nowMs});
}

std::optional<HostExchange::Reply> HostExchange::nextReply()
{
    if (waiting.empty())
        return std::nullopt;
    const TakenLine taken = std::move(waiting.front());
    waiting.pop_front();
    const ReplyKind kind = BootloaderProtocol::kindOf(taken.line);
    if (!readings.replied(kind, taken.horizon, taken.atMs))
        return Reply{taken.line, kind, Verdict::Foreign};
    noteAnswer(taken.line, kind);
    const Verdict now = verdict(taken.atMs);
    // The line that settles the matter need not be the accepting one, so Taken returns the
    // remembered answer.
    return Reply{now == Verdict::Taken ? answer : taken.line, kind, now};
}

void HostExchange::noteAnswer(const QByteArray& line, ReplyKind kind)
{
    if (open && kind == BootloaderProtocol::answerTo(current))
        answer = line;
}

HostExchange::Verdict HostExchange::settle(qint64 nowMs)
{
    readings.expire(nowMs);
    return verdict(nowMs);
}

HostExchange::Verdict HostExchange::verdict(qint64 atMs)
{
    if (!open)
        return Verdict::Stale;
    if (readings.takenInEveryReading()) {
        open = false;
        tookSomething = true;
        // With several copies out, the answered one is unknown, so its delay is no usable sample.
        if (copiesSent == 1) {
            const qint64 sample = atMs - firstSendMs;
            // The new sample weighs one eighth: 400 ms before and 800 ms now give 450, hence a
            // copy interval of 900 ms.
            usualTurnaroundMs = usualTurnaroundMs < 0 ? sample : (7 * usualTurnaroundMs + sample) / 8;
            copyIntervalMs = std::clamp(2 * usualTurnaroundMs, retransmissionMs, longestRetransmissionMs);
        }
        return Verdict::Taken;
    }
    if (readings.needsAnotherCopy())
        return Verdict::Refused;
    return readings.takenInSomeReading() ? Verdict::Ambiguous : Verdict::Waiting;
}

qint64 HostExchange::nextCopyDueMs() const
{
    return lastSendMs + copyIntervalMs;
}

bool HostExchange::holdsCopyBack(qint64 nowMs) const
{
    return copyIntervalMs > retransmissionMs && nowMs < nextCopyDueMs();
}

void HostExchange::silenceOutlasted()
{
    // From 500 ms the wait goes to 1000, then stays at 2000.
    if (tookSomething)
        copyIntervalMs = std::min(2 * copyIntervalMs, longestRetransmissionMs);
}
