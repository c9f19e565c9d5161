#include "ReplyArbiter.h"

#include <algorithm>

using BootloaderProtocol::kindOf;
using BootloaderProtocol::ReplyKind;

void ReplyArbiter::sent(ReplyKind answer, qint64 nowMs)
{
    forget();
    positive = answer;
    sendTimesMs.append(nowMs);
}

void ReplyArbiter::resent(qint64 nowMs)
{
    sendTimesMs.append(nowMs);
}

void ReplyArbiter::heard(qint64 nowMs)
{
    lastHeardMs = std::max(lastHeardMs, nowMs);
}

std::optional<QByteArray> ReplyArbiter::replied(const QByteArray& line, qint64 nowMs)
{
    if (sendTimesMs.isEmpty())
        return line; // nothing outstanding: the line stands for itself
    // A device works on one message at a time: reply n answers copy n, and
    // that copy waited while the device answered the one before.
    const qsizetype copy = std::min(replies.size(), sendTimesMs.size() - 1);
    const qint64 startedMs = gathering() ? std::max(sendTimesMs[copy], lastReplyMs) : sendTimesMs[copy];
    longestTurnaroundMs = std::max(longestTurnaroundMs, nowMs - startedMs);
    lastReplyMs = nowMs;
    heard(nowMs);
    replies.append(line);
    if (replies.size() < sendTimesMs.size())
        return std::nullopt;
    const QByteArray chosen = chosenReply();
    forget();
    return chosen;
}

std::optional<QByteArray> ReplyArbiter::settle(qint64 nowMs)
{
    const std::optional<qint64> due = settleAtMs();
    if (!due || nowMs < *due)
        return std::nullopt;
    const QByteArray chosen = chosenReply();
    forget();
    return chosen;
}

std::optional<qint64> ReplyArbiter::settleAtMs() const
{
    if (!gathering())
        return std::nullopt;
    return std::max(lastReplyMs, lastHeardMs) + quietMs();
}

void ReplyArbiter::forget()
{
    positive = ReplyKind::Ignored;
    sendTimesMs.clear();
    replies.clear();
}

qint64 ReplyArbiter::quietMs() const
{
    // Twice the longest turnaround seen leaves room for a device whose time
    // to answer varies; a reply later than that is taken as lost.
    return std::max(retransmissionMs, 2 * longestTurnaroundMs);
}

QByteArray ReplyArbiter::chosenReply() const
{
    const auto firstOfKind = [this](ReplyKind kind) {
        return std::find_if(replies.cbegin(), replies.cend(),
                            [kind](const QByteArray& line) { return kindOf(line) == kind; });
    };
    if (auto taken = firstOfKind(positive); taken != replies.cend())
        return *taken;
    if (auto refused = firstOfKind(ReplyKind::NegativeAcknowledgement); refused != replies.cend())
        return *refused;
    return replies.first();
}
