#include "ModelDevice.h"

#include "protocol/HostExchange.h"

#include <algorithm>

namespace ModelDevice {

namespace {

// When a reply may leave, counted from when the host wrote the message:
// either side of the retransmission waits and their doubles; the bound and
// just before it are added for each manner.
constexpr qint64 LateReplyMs[] = {499, 501, 999, 1001, 1999, 2001};

bool isCommand(const QByteArray& bytes)
{
    return bytes == "V\r" || bytes == "F1\r";
}

QByteArray spoiled(QByteArray reply, const Spoil& spoil)
{
    const qsizetype lineEnd = reply.indexOf('\r');
    const qsizetype at = spoil.at >= 0 ? spoil.at : lineEnd + spoil.at;
    const bool inLine = at >= 0 && at < lineEnd;
    switch (spoil.kind) {
    case Spoil::Kind::None:
        break;
    case Spoil::Kind::ByteChanged:
        if (inLine)
            reply[at] = 'X';
        break;
    case Spoil::Kind::ByteLost:
        if (inLine)
            reply.remove(at, 1);
        break;
    case Spoil::Kind::StrayBefore:
        reply.prepend('x');
        break;
    case Spoil::Kind::StrayAfter:
        reply.append('x');
        break;
    }
    return reply;
}

// The spoils the search tries: one byte changed or lost at the start or
// end of the line, a stray byte before or after it.
constexpr Spoil Spoils[] = {{}, {Spoil::Kind::ByteChanged, 0}, {Spoil::Kind::ByteChanged, -1},
                            {Spoil::Kind::ByteLost, 0},     {Spoil::Kind::ByteLost, -1},
                            {Spoil::Kind::StrayBefore},     {Spoil::Kind::StrayAfter}};

// What the device does with the message; the reply's payload, or a null
// array for none.
QByteArray apply(Device& device, const QByteArray& message, bool refuse)
{
    if (message == "V\r")
        return "V1.00\x10";
    if (message == "F1\r") {
        device.programming = true;
        device.image = FlashImage();
        return "F1";
    }
    if (!device.programming)
        return QByteArray();
    if (refuse || !FlashImage::wellFormed(message))
        return "NO";
    device.image.apply(message);
    return "";
}

QByteArray framed(const QByteArray& payload, bool twoLine)
{
    if (payload.isEmpty())
        return "OK\r";
    return payload + (twoLine ? "\rOK\r" : "OK\r");
}

int costOf(const Handling& handling)
{
    using Fate = Handling::Fate;
    switch (handling.fate) {
    case Fate::Lost:
    case Fate::Restarted:
        return 1;
    case Fate::Unanswered:
        return int(handling.refused);
    case Fate::ReplyLost:
        return int(handling.refused) + 1;
    case Fate::Answered:
        break;
    }
    return int(handling.refused) + int(handling.afterWriteMs >= 0) + int(handling.otherFraming)
           + int(handling.spoil.kind != Spoil::Kind::None) + int(handling.split) + int(handling.againAfterMs > 0);
}

// The device may answer the message it takes up at `startMs`: one that
// needs an answer, taken up within the bound.
bool canAnswer(const Device& device, const Device::Incoming& message, qint64 startMs, const Manner& manner)
{
    return (isCommand(message.bytes) || device.programming) && startMs + 1 <= message.atMs + manner.boundMs;
}

struct Timing {
    qint64 atMs;    // its first byte
    qint64 wholeMs; // a split reply's rest, which too has left within the bound
};

Timing timingOf(const Device::Incoming& message, qint64 startMs, const Handling& handling, const Manner& manner)
{
    const qint64 atMs = handling.afterWriteMs < 0 ? startMs + 1 : message.atMs + handling.afterWriteMs;
    return {atMs, std::min(atMs + manner.splitGapMs, message.atMs + manner.boundMs)};
}

// Whether a device within the assumptions can handle the message so.
bool possible(const Device& device, const Device::Incoming& message, qint64 startMs, const Handling& handling,
              const Manner& manner)
{
    using Fate = Handling::Fate;
    const bool record = !isCommand(message.bytes);
    if (handling.refused && !record)
        return false;
    switch (handling.fate) {
    case Fate::Lost:
        return true;
    case Fate::Restarted:
        return record && !handling.refused && BootloaderProtocol::isEndRecord(message.bytes);
    case Fate::Unanswered:
        return !canAnswer(device, message, startMs, manner);
    case Fate::ReplyLost:
        return canAnswer(device, message, startMs, manner);
    case Fate::Answered:
        break;
    }
    const Timing timing = timingOf(message, startMs, handling, manner);
    return canAnswer(device, message, startMs, manner) && timing.atMs >= startMs + 1
           && timing.atMs <= message.atMs + manner.boundMs && (!handling.split || timing.wholeMs > timing.atMs);
}

QString describe(const QString& name, const Device::Incoming& message, qint64 startMs, const Handling& handling,
                 const Manner& manner)
{
    using Fate = Handling::Fate;
    QString what = name + (handling.refused ? " refused" : "");
    switch (handling.fate) {
    case Fate::Lost:
        return what + " lost";
    case Fate::Restarted:
        return what + " restart";
    case Fate::Unanswered:
        return what + " unanswered";
    case Fate::ReplyLost:
        return what + " reply lost";
    case Fate::Answered:
        break;
    }
    const Timing timing = timingOf(message, startMs, handling, manner);
    what += QStringLiteral(" answered@%1").arg(timing.atMs);
    if (handling.againAfterMs > 0)
        return what + QStringLiteral(" and again@%1").arg(timing.atMs + handling.againAfterMs);
    if (handling.otherFraming)
        what += " other-framing";
    switch (handling.spoil.kind) {
    case Spoil::Kind::None:
        break;
    case Spoil::Kind::ByteChanged:
        what += QStringLiteral(" byte %1 changed").arg(handling.spoil.at);
        break;
    case Spoil::Kind::ByteLost:
        what += QStringLiteral(" byte %1 lost").arg(handling.spoil.at);
        break;
    case Spoil::Kind::StrayBefore:
        what += " stray before";
        break;
    case Spoil::Kind::StrayAfter:
        what += " stray after";
        break;
    }
    return what + (handling.split ? " split" : "");
}

// The choice of handling the message at the front of the device's inbox so.
Choice make(const Device& device, qint64 startMs, const Handling& handling, const Manner& manner, const QString& name)
{
    using Fate = Handling::Fate;
    const Device::Incoming message = device.inbox.front();
    const QString what = describe(name, message, startMs, handling, manner);
    const int cost = costOf(handling);
    const QByteArray bytes = message.bytes;
    switch (handling.fate) {
    case Fate::Lost:
        return {what, cost, [](FarEnd&) {}};
    case Fate::Restarted:
        return {what, cost, [bytes](FarEnd& far) {
                    far.device.image.apply(bytes);
                    far.device.restarted = true;
                    far.device.inbox.clear();
                }};
    case Fate::Unanswered:
    case Fate::ReplyLost:
        return {what, cost, [bytes, refused = handling.refused, startMs](FarEnd& far) {
                    apply(far.device, bytes, refused);
                    far.device.busyUntilMs = startMs + 1;
                }};
    case Fate::Answered:
        break;
    }
    const Timing timing = timingOf(message, startMs, handling, manner);
    const bool twoLine = manner.twoLine != handling.otherFraming;
    return {what, cost, [bytes, handling, timing, twoLine](FarEnd& far) {
                const QByteArray payload = apply(far.device, bytes, handling.refused);
                const QByteArray reply = spoiled(framed(payload, twoLine), handling.spoil);
                far.device.busyUntilMs = timing.atMs;
                if (handling.againAfterMs > 0) {
                    far.line.send(timing.atMs, reply);
                    far.line.send(timing.atMs + handling.againAfterMs, reply);
                } else if (handling.split && reply.size() > 1) {
                    far.line.send(timing.atMs, reply.left(1));
                    far.line.send(timing.wholeMs, reply.mid(1));
                } else {
                    far.line.send(timing.atMs, reply);
                }
            }};
}

// The answers to a message the device works on (refused or not).
void addReplies(std::vector<Choice>& out, const Device& device, qint64 start, bool refuse, int budget,
                const Manner& manner, const QString& name)
{
    const Device::Incoming& message = device.inbox.front();
    const auto add = [&](const Handling& handling) {
        if (costOf(handling) <= budget && possible(device, message, start, handling, manner))
            out.push_back(make(device, start, handling, manner, name));
    };
    // Nothing to answer, or too late to answer within the bound: the device
    // works on it and stays silent, at no cost.
    if (!canAnswer(device, message, start, manner)) {
        add({.fate = Handling::Fate::Unanswered, .refused = refuse});
        return;
    }
    add({.fate = Handling::Fate::ReplyLost, .refused = refuse});
    std::vector<qint64> afterWriteMs{-1};
    for (const qint64 late : LateReplyMs)
        if (late < manner.boundMs - 1)
            afterWriteMs.push_back(late);
    afterWriteMs.insert(afterWriteMs.end(), {manner.boundMs - 1, manner.boundMs});
    for (const qint64 after : afterWriteMs) {
        if (after >= 0 && message.atMs + after <= start + 1)
            continue;
        for (const bool otherFraming : {false, true})
            for (const Spoil& spoil : Spoils)
                for (const bool split : {false, true})
                    add({.refused = refuse,
                         .afterWriteMs = after,
                         .otherFraming = otherFraming,
                         .spoil = spoil,
                         .split = split});
        if (!manner.answersCommandsTwice || !isCommand(message.bytes))
            continue;
        // The same reply once more, at once, past the longest wait between copies, or past the bound.
        for (const qint64 againMs : {qint64(1), HostExchange::longestRetransmissionMs + 1, manner.boundMs + 500})
            add({.refused = refuse, .afterWriteMs = after, .againAfterMs = againMs});
    }
}

std::vector<Choice> choicesNamed(const Device& device, qint64 startMs, int budget, const Manner& manner,
                                 const QString& name)
{
    std::vector<Choice> out;
    const Device::Incoming& message = device.inbox.front();
    if (budget >= 1)
        out.push_back(make(device, startMs, {.fate = Handling::Fate::Lost}, manner, name));
    for (const bool refuse : {false, true}) {
        if (refuse && isCommand(message.bytes))
            continue;
        addReplies(out, device, startMs, refuse, budget, manner, name);
        const Handling restart{.fate = Handling::Fate::Restarted};
        if (!refuse && costOf(restart) <= budget && possible(device, message, startMs, restart, manner))
            out.push_back(make(device, startMs, restart, manner, name));
    }
    return out;
}

} // namespace

QByteArray Line::read(qint64 nowMs)
{
    QByteArray bytes;
    while (!arrivals.empty() && arrivals.front().atMs <= nowMs) {
        bytes += arrivals.front().bytes;
        arrivals.pop_front();
    }
    return bytes;
}

qint64 Line::nextPollMs(qint64 nowMs, qint64 pollMs) const
{
    if (arrivals.empty())
        return Never;
    const qint64 at = std::max(arrivals.front().atMs, nowMs);
    return (at + pollMs - 1) / pollMs * pollMs;
}

void Line::send(qint64 atMs, const QByteArray& bytes)
{
    auto place = std::find_if(arrivals.begin(), arrivals.end(), [atMs](const Arrival& a) { return a.atMs > atMs; });
    arrivals.insert(place, {atMs, bytes});
}

void Device::receive(const QByteArray& bytes, qint64 atMs)
{
    if (restarted)
        return;
    const bool command = isCommand(bytes);
    commandAmongRecords |= command && recordReceived;
    recordReceived |= !command;
    inbox.push_back({bytes, atMs});
}

qint64 Device::nextWorkMs() const
{
    return inbox.empty() || restarted ? Never : std::max(inbox.front().atMs, busyUntilMs);
}

std::vector<Choice> choices(const Device& device, qint64 startMs, int budget, const Manner& manner,
                            const QByteArrayList& records)
{
    const Device::Incoming& message = device.inbox.front();
    const QString name = nameOf(message.bytes, records) + QStringLiteral("@%1").arg(message.atMs);
    return choicesNamed(device, startMs, budget, manner, name);
}

QString nameOf(const QByteArray& bytes, const QByteArrayList& records)
{
    if (bytes == "V\r")
        return QStringLiteral("V");
    if (bytes == "F1\r")
        return QStringLiteral("F1");
    return QStringLiteral("r%1").arg(records.indexOf(bytes));
}

std::optional<Choice> Path::choice(const Device& device, qint64 startMs, const Manner& manner,
                                   const QByteArrayList& records, QHash<QString, int>& copiesTakenUp) const
{
    const Device::Incoming& message = device.inbox.front();
    const QString item = nameOf(message.bytes, records);
    const int copy = ++copiesTakenUp[item];
    const QString name = QStringLiteral("%1@%2 (copy %3)").arg(item).arg(message.atMs).arg(copy);
    for (const Step& step : steps) {
        if (step.message != item || step.copy != copy)
            continue;
        if (!possible(device, message, startMs, step.handling, manner))
            return std::nullopt;
        return make(device, startMs, step.handling, manner, name);
    }
    // The one choice that costs nothing.
    return choicesNamed(device, startMs, 0, manner, name).front();
}

std::optional<std::vector<Choice>> nextChoices(const Path* path, const Device& device, qint64 startMs, int budget,
                                               const Manner& manner, const QByteArrayList& records,
                                               QHash<QString, int>& copiesTakenUp)
{
    if (!path)
        return choices(device, startMs, budget, manner, records);
    std::optional<Choice> step = path->choice(device, startMs, manner, records, copiesTakenUp);
    if (!step)
        return std::nullopt;
    return std::vector<Choice>{std::move(*step)};
}

int Path::cost() const
{
    int total = 0;
    for (const Step& step : steps)
        total += costOf(step.handling);
    return total;
}

QStringList Path::unreached(const QHash<QString, int>& copiesTakenUp) const
{
    QStringList missed;
    for (const Step& step : steps)
        if (copiesTakenUp.value(step.message) < step.copy)
            missed.append(QStringLiteral("%1 copy %2").arg(step.message).arg(step.copy));
    return missed;
}

QByteArrayList recordsOfSixteenBytes(int count, bool endRecord)
{
    QByteArrayList records;
    for (int k = 0; k < count; ++k) {
        QByteArray data(16, Qt::Uninitialized);
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(16 * k + i);
        records.append(FlashImage::record(0x00, quint16(0x0100 + 16 * k), data));
    }
    if (endRecord)
        records.append(FlashImage::record(0x01, 0, QByteArray()));
    return records;
}

QList<NamedPath> replayedPaths()
{
    const auto refused = [](Spoil spoil, qint64 afterWriteMs) {
        return Handling{.refused = true, .afterWriteMs = afterWriteMs, .spoil = spoil};
    };
    const Handling refusedAtOnce = refused({}, -1);
    return {
        // Record 2's first copy refused in a line garbled to "NOXK"; its
        // second copy refused 4.6 s after it was written while later copies
        // wait in the device's queue, and those taken; record 3's first copy
        // refused.
        {"refusals garbled and late",
         Path({{"r2", 1, refused({Spoil::Kind::ByteChanged, 2}, -1)},
               {"r2", 2, refused({}, 4600)},
               {"r3", 1, refusedAtOnce}}),
         false},
        // The same on the search's own grid: the refusal's last byte changed,
        // the second refusal 1 ms inside the bound, where a read falls between
        // it and the answers queued behind it.
        {"refusals garbled and late, the second at the bound",
         Path({{"r2", 1, refused({Spoil::Kind::ByteChanged, -1}, -1)},
               {"r2", 2, refused({}, HostExchange::defaultTurnaroundBoundMs - 1)},
               {"r3", 1, refusedAtOnce}}),
         false},
        // A version reply late enough to slow the pacing, so that copies go
        // out between reads; record 1's first two copies taken 1 ms inside
        // the bound, the copies queued behind them taken too; the first copy
        // of record 2, the file's last (it has no end record), lost.
        {"copies between reads, taken at the bound",
         Path({{"V", 1, {.afterWriteMs = 499}},
               {"r1", 1, {.afterWriteMs = HostExchange::defaultTurnaroundBoundMs - 1}},
               {"r1", 2, {.afterWriteMs = HostExchange::defaultTurnaroundBoundMs - 1}},
               {"r2", 1, {.fate = Handling::Fate::Lost}}}),
         false, 3, false},
    };
}

} // namespace ModelDevice
