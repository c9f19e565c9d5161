/*
 * Tracks which sent messages the device's replies may belong to, when copies and late answers
 * leave that open. Each reading is one possible account: the last message answered or lost, and
 * whether the followed item was taken or refused. sent() queues messages, replied() branches the
 * readings over the messages a line could answer, and expire() gives up those past the time bound.
 * Message indexes run on for the whole conversation, so index - firstLive finds one in the queue.
 */
#include "protocol/ReplyAttribution.h"

#include <algorithm>

using BootloaderProtocol::ReplyKind;

namespace {

bool canAnswer(ReplyKind kind, ReplyAttribution::Message message)
{
    return kind == ReplyKind::NegativeAcknowledgement || kind == ReplyKind::Ignored || kind == BootloaderProtocol::answerTo(message);
}

} // namespace

void ReplyAttribution::sent(int item, Message message, qint64 nowMs)
{
    // Nothing expires here: a reply to an old copy may already wait, unread, in the port's queue.
    messages.push_back({item, message, nowMs});
}

void ReplyAttribution::follow(int item)
{
    followed = item;
    QList<Reading> fresh;
    // Only the position carries over; readings that differed just in what became of the previous
    // item merge here.
    for (const Reading& reading : std::as_const(readings))
        addReading(fresh, Reading{reading.lastAnswered});
    readings = fresh;
}

bool ReplyAttribution::replied(ReplyKind kind, qint64 horizon, qint64 leftAfterMs)
{
    // Messages whose time ran out before this line left the device must go first, or the line
    // could be credited to them.
    expire(leftAfterMs);
    const qint64 end = std::min(horizon, sentCount());
    QList<Reading> next;
    for (const Reading& reading : std::as_const(readings)) {
        // An unreadable line may be noise that answers nothing.
        if (kind == ReplyKind::Ignored)
            addReading(next, reading);
        // Answering a later message counts those skipped as lost. From lastAnswered 3 with records
        // 4 and 5 sent before the horizon, an OK yields two readings, at 4 and at 5.
        for (qint64 index = reading.lastAnswered + 1; index < end; ++index) {
            const Sent& message = messages[std::size_t(index - firstLive)];
            if (!canAnswer(kind, message.message))
                continue;
            Reading answered = reading;
            answered.lastAnswered = index;
            if (message.item == followed) {
                // The flags only accumulate: a refusal of a second copy doesn't undo that the
                // first was taken.
                answered.taken |= kind == BootloaderProtocol::answerTo(message.message);
                answered.refused |= kind == ReplyKind::NegativeAcknowledgement;
            }
            addReading(next, answered);
        }
    }
    if (next.isEmpty())
        return false;
    readings = next;
    dropAnsweredMessages();
    return true;
}

void ReplyAttribution::expire(qint64 completeMs)
{
    // Messages go out in time order, so the lost ones are a prefix.
    qint64 lastLost = firstLive - 1;
    for (const Sent& message : messages) {
        // A message sent at 1000 with a bound of 300 is still kept at 1300 and lost at 1301, which
        // is why quietAtMs() adds one.
        if (message.atMs + boundMs >= completeMs)
            break;
        ++lastLost;
    }
    QList<Reading> next;
    for (Reading reading : std::as_const(readings)) {
        reading.lastAnswered = std::max(reading.lastAnswered, lastLost);
        addReading(next, reading);
    }
    readings = next;
    dropAnsweredMessages();
}

bool ReplyAttribution::takenInEveryReading() const
{
    return std::all_of(readings.cbegin(), readings.cend(), [](const Reading& reading) { return reading.taken; });
}

bool ReplyAttribution::takenInSomeReading() const
{
    return std::any_of(readings.cbegin(), readings.cend(), [](const Reading& reading) { return reading.taken; });
}

std::optional<qint64> ReplyAttribution::quietAtMs() const
{
    // Kept messages are those that some reading has not passed yet.
    if (messages.empty())
        return std::nullopt;
    return messages.back().atMs + boundMs + 1;
}

bool ReplyAttribution::needsAnotherCopy() const
{
    bool lacking = false;
    for (const Reading& reading : readings) {
        if (reading.taken)
            continue;
        // One undecided reading with a copy still in flight is enough to wait, since its answer
        // may yet settle the item.
        if (liveCopyAfter(reading.lastAnswered))
            return false;
        lacking = true;
    }
    return lacking;
}

bool ReplyAttribution::refusedInSomeReading() const
{
    return std::any_of(readings.cbegin(), readings.cend(),
                       [](const Reading& reading) { return reading.refused && !reading.taken; });
}

bool ReplyAttribution::copyStillExpected() const
{
    return std::any_of(readings.cbegin(), readings.cend(),
                       [this](const Reading& reading) { return liveCopyAfter(reading.lastAnswered); });
}

bool ReplyAttribution::liveCopyAfter(qint64 index) const
{
    // Messages below firstLive have left the queue, so the search must not start before it.
    for (qint64 at = std::max(index + 1, firstLive); at < sentCount(); ++at)
        if (messages[std::size_t(at - firstLive)].item == followed)
            return true;
    return false;
}

void ReplyAttribution::addReading(QList<Reading>& list, const Reading& reading) const
{
    // Equal readings would develop alike from here on, so one stands for both and the list stays
    // short.
    if (!list.contains(reading))
        list.append(reading);
}

void ReplyAttribution::dropAnsweredMessages()
{
    // What every reading has passed can never be answered again.
    const qint64 passed = std::min_element(readings.cbegin(), readings.cend(), [](const Reading& a, const Reading& b) {
                              return a.lastAnswered < b.lastAnswered;
                          })->lastAnswered;
    // The pop and the increment belong together, or later indexes would find the wrong message.
    while (firstLive <= passed && !messages.empty()) {
        messages.pop_front();
        ++firstLive;
    }
}
