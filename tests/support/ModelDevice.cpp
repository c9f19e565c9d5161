#include "ModelDevice.h"

#include "protocol/HostExchange.h"

#include <algorithm>

namespace ModelDevice {

namespace {

// When a reply may leave, counted from when the host wrote the message:
// either side of the retransmission waits and their doubles; the bound and
// just before it are added for each manner.
constexpr qint64 LateReplyMs[] = {499, 501, 999, 1001, 1999, 2001};

enum class Spoil { None, FirstByteChanged, LastByteChanged, FirstByteLost, LastByteLost, StrayBefore, StrayAfter };
constexpr Spoil Spoils[] = {Spoil::None, Spoil::FirstByteChanged, Spoil::LastByteChanged, Spoil::FirstByteLost,
                            Spoil::LastByteLost, Spoil::StrayBefore, Spoil::StrayAfter};

bool isCommand(const QByteArray& bytes)
{
    return bytes == "V\r" || bytes == "F1\r";
}

QByteArray spoiled(QByteArray reply, Spoil spoil)
{
    const qsizetype lastByte = reply.indexOf('\r') - 1;
    switch (spoil) {
    case Spoil::None:
        break;
    case Spoil::FirstByteChanged:
        if (lastByte >= 0)
            reply[0] = 'x';
        break;
    case Spoil::LastByteChanged:
        if (lastByte >= 0)
            reply[lastByte] = 'x';
        break;
    case Spoil::FirstByteLost:
        if (lastByte >= 0)
            reply.remove(0, 1);
        break;
    case Spoil::LastByteLost:
        if (lastByte >= 0)
            reply.remove(lastByte, 1);
        break;
    case Spoil::StrayBefore:
        reply.prepend('x');
        break;
    case Spoil::StrayAfter:
        reply.append('x');
        break;
    }
    return reply;
}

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

// The answers to a message the device works on (refused or not).
void addReplies(std::vector<Choice>& out, const Device& device, const Device::Incoming& message, qint64 start,
                bool refuse, int cost, const QString& what, int budget, const Manner& manner)
{
    const QByteArray bytes = message.bytes;
    const auto work = [bytes, refuse](Device& d) { return apply(d, bytes, refuse); };
    const bool silent = !isCommand(bytes) && !device.programming;
    // Too late to answer within the bound, or nothing to answer: the device
    // works on it and stays silent, at no cost.
    if (silent || start + 1 > message.atMs + manner.boundMs) {
        if (cost <= budget)
            out.push_back({what + " unanswered", cost, [work, start](FarEnd& far) {
                               work(far.device);
                               far.device.busyUntilMs = start + 1;
                           }});
        return;
    }
    if (cost + 1 <= budget)
        out.push_back({what + " reply lost", cost + 1, [work, start](FarEnd& far) {
                           work(far.device);
                           far.device.busyUntilMs = start + 1;
                       }});
    std::vector<std::pair<qint64, int>> times{{start + 1, 0}};
    std::vector<qint64> lateReplyMs;
    for (const qint64 late : LateReplyMs)
        if (late < manner.boundMs - 1)
            lateReplyMs.push_back(late);
    lateReplyMs.insert(lateReplyMs.end(), {manner.boundMs - 1, manner.boundMs});
    for (const qint64 late : lateReplyMs)
        if (message.atMs + late > start + 1)
            times.push_back({message.atMs + late, 1});
    for (const auto& [answerMs, timeCost] : times) {
        // A copy for the lambda below: clang 14 captures no structured binding.
        const qint64 atMs = answerMs;
        // A split reply's rest comes later, but it too has left within the bound.
        const qint64 wholeMs = std::min(atMs + manner.splitGapMs, message.atMs + manner.boundMs);
        for (const bool otherFraming : {false, true}) {
            for (const Spoil spoil : Spoils) {
                for (const bool split : {false, true}) {
                    if (split && wholeMs == atMs)
                        continue;
                    const int total = cost + timeCost + int(otherFraming) + int(spoil != Spoil::None) + int(split);
                    if (total > budget)
                        continue;
                    const QString how = QStringLiteral("%1 answered@%2%3 spoil%4%5")
                                            .arg(what).arg(atMs).arg(otherFraming ? " other-framing" : "")
                                            .arg(int(spoil)).arg(split ? " split" : "");
                    const bool twoLine = manner.twoLine != otherFraming;
                    out.push_back({how, total, [=](FarEnd& far) {
                                       const QByteArray payload = work(far.device);
                                       far.device.busyUntilMs = atMs;
                                       const QByteArray reply = spoiled(framed(payload, twoLine), spoil);
                                       if (split && reply.size() > 1) {
                                           far.line.send(atMs, reply.left(1));
                                           far.line.send(wholeMs, reply.mid(1));
                                       } else {
                                           far.line.send(atMs, reply);
                                       }
                                   }});
                }
            }
        }
        if (!manner.answersCommandsTwice || !isCommand(bytes))
            continue;
        // The same reply once more, at once, past the longest wait between copies, or past the bound.
        for (const qint64 againMs : {qint64(1), HostExchange::longestRetransmissionMs + 1, manner.boundMs + 500}) {
            const int total = cost + timeCost + 1;
            if (total > budget)
                continue;
            const bool twoLine = manner.twoLine;
            out.push_back({QStringLiteral("%1 answered@%2 and again@%3").arg(what).arg(atMs).arg(atMs + againMs), total,
                           [=](FarEnd& far) {
                               const QByteArray reply = framed(work(far.device), twoLine);
                               far.device.busyUntilMs = atMs;
                               far.line.send(atMs, reply);
                               far.line.send(atMs + againMs, reply);
                           }});
        }
    }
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
    std::vector<Choice> out;
    const Device::Incoming message = device.inbox.front();
    const QString name = nameOf(message.bytes, records) + QStringLiteral("@%1").arg(message.atMs);
    // Lost before the device worked on it (or while it erased).
    if (budget >= 1)
        out.push_back({name + " lost", 1, [](FarEnd&) {}});
    const bool record = !isCommand(message.bytes);
    for (const bool refuse : {false, true}) {
        if (refuse && !record)
            continue;
        for (const bool restart : {false, true}) {
            if (restart && (refuse || !record || message.bytes.at(3) != 0x01))
                continue;
            const int cost = int(refuse) + int(restart);
            const QString what = name + (refuse ? " refused" : "") + (restart ? " restart" : "");
            if (restart) {
                const QByteArray bytes = message.bytes;
                if (cost <= budget)
                    out.push_back({what, cost, [bytes](FarEnd& far) {
                                       far.device.image.apply(bytes);
                                       far.device.restarted = true;
                                       far.device.inbox.clear();
                                   }});
                continue;
            }
            addReplies(out, device, message, startMs, refuse, cost, what, budget, manner);
        }
    }
    return out;
}

QString nameOf(const QByteArray& bytes, const QByteArrayList& records)
{
    if (bytes == "V\r")
        return QStringLiteral("V");
    if (bytes == "F1\r")
        return QStringLiteral("F1");
    return QStringLiteral("r%1").arg(records.indexOf(bytes));
}

} // namespace ModelDevice
