#include "DeviceTimeline.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr char CarriageReturn = '\r';
// The bytes that replies are told apart by: noise on the way to the host is
// never one of them, so that it cannot make another valid reply.
constexpr std::string_view MeaningfulBytes = "\rOKNVF1";

bool happens(std::mt19937& random, double rate)
{
    return rate > 0 && std::uniform_real_distribution<double>(0, 1)(random) < rate;
}

char noiseByte(std::mt19937& random)
{
    for (;;) {
        const char byte = char(std::uniform_int_distribution<int>(0, 255)(random));
        if (MeaningfulBytes.find(byte) == std::string_view::npos)
            return byte;
    }
}

} // namespace

DeviceTimeline::DeviceTimeline(const DeviceOptions& options)
    : options(options)
    , bootloader(options)
    , random(options.seed + 1)
    , sendNoise(options.seed + 2)
{
    scheduleStray(0);
}

void DeviceTimeline::receive(const QByteArray& bytes, qint64 nowNs)
{
    for (char byte : bytes) {
        lastArrivalNs = std::max(nowNs, lastArrivalNs) + options.byteNs;
        if (happens(random, options.loseByteRate)) {
            ++counts.bytesLost;
            continue;
        }
        if (happens(random, options.garbleByteRate)) {
            byte = char(byte ^ std::uniform_int_distribution<int>(1, 255)(random));
            ++counts.bytesGarbled;
        }
        incoming.push_back({lastArrivalNs, byte});
    }
}

qint64 DeviceTimeline::gapEndsNs() const
{
    if (!bootloader.hasPartialInput() || !waiting.isEmpty())
        return Never;
    return std::max(lastReadNs, busyUntilNs) + SilenceGapNs;
}

QByteArray DeviceTimeline::run(qint64 nowNs)
{
    for (;;) {
        const qint64 arrival = incoming.empty() ? Never : incoming.front().atNs;
        const qint64 next = std::min(arrival, nowNs);
        if (!waiting.isEmpty() && busyUntilNs <= next) {
            readWaiting(busyUntilNs);
            continue;
        }
        const qint64 gapEnd = gapEndsNs();
        if (gapEnd <= next) {
            work(bootloader.silence(), gapEnd);
            continue;
        }
        if (strayAtNs <= next) {
            sendStray();
            continue;
        }
        if (arrival > nowNs)
            break;
        const char byte = incoming.front().value;
        incoming.pop_front();
        if (arrival < busyUntilNs) {
            if (arrival >= eraseFromNs)
                ++counts.lostWhileErasing;
            else if (options.loseInputWhileBusy)
                ++counts.lostWhileBusy;
            else
                waiting += byte;
            continue;
        }
        lastReadNs = arrival;
        if (bootloader.feed(byte))
            work(bootloader.answer(), arrival);
    }
    QByteArray due;
    while (!outgoing.empty() && outgoing.front().atNs <= nowNs) {
        due += outgoing.front().value;
        outgoing.pop_front();
    }
    return due;
}

void DeviceTimeline::readWaiting(qint64 nowNs)
{
    // The queue is read at once, with no gap between its bytes, until a
    // message is complete; the device is then busy with it.
    lastReadNs = nowNs;
    while (!waiting.isEmpty() && busyUntilNs <= nowNs) {
        const char byte = waiting.front();
        waiting.remove(0, 1);
        if (bootloader.feed(byte))
            work(bootloader.answer(), nowNs);
    }
}

void DeviceTimeline::work(const DeviceAnswer& answer, qint64 startNs)
{
    if (!answer.handled)
        return;
    qint64 at = startNs + options.turnaroundNs + answer.extraWorkNs;
    if (options.jitterNs > 0)
        at += std::uniform_int_distribution<qint64>(0, options.jitterNs)(random);
    if (!outgoing.empty())
        at = std::max(at, outgoing.back().atNs); // a stray byte still on the wire
    bool first = true;
    for (const QByteArray& reply : answer.replies) {
        bool spoiled = false;
        for (char byte : reply) {
            at += options.byteNs + (first ? 0 : options.replyByteGapNs);
            first = false;
            spoiled |= sendReplyByte(byte, at, !spoiled);
        }
    }
    const bool erases = answer.startsErase && options.eraseNs > 0;
    eraseFromNs = erases ? at : Never;
    busyUntilNs = at + (erases ? options.eraseNs : 0);
    scheduleStray(busyUntilNs);
}

// A lost byte still took its time on the wire. Carriage returns always get
// through unchanged, so that the host can still tell one reply from the next,
// and a reply loses or changes one byte at most: losing "NO" from "NOOK\r"
// would make an acknowledgement. True when the byte was spoiled.
bool DeviceTimeline::sendReplyByte(char byte, qint64 atNs, bool mayBeSpoiled)
{
    if (byte != CarriageReturn && mayBeSpoiled) {
        if (happens(sendNoise, options.loseReplyByteRate)) {
            ++counts.replyBytesLost;
            return true;
        }
        if (happens(sendNoise, options.garbleReplyByteRate)) {
            const char sent = byte;
            while (byte == sent)
                byte = noiseByte(sendNoise);
            ++counts.replyBytesGarbled;
            outgoing.push_back({atNs, byte});
            return true;
        }
    }
    outgoing.push_back({atNs, byte});
    return false;
}

void DeviceTimeline::sendStray()
{
    const qint64 sentNs = strayAtNs + options.byteNs;
    outgoing.push_back({sentNs, noiseByte(sendNoise)});
    ++counts.strayBytes;
    scheduleStray(sentNs);
}

// Idle time only: drawing the gap afresh whenever the device falls idle
// keeps the strays a Poisson stream over the idle stretches.
void DeviceTimeline::scheduleStray(qint64 idleFromNs)
{
    if (options.strayMeanNs > 0)
        strayAtNs = idleFromNs + qint64(std::exponential_distribution<double>(1.0 / double(options.strayMeanNs))(sendNoise));
}

qint64 DeviceTimeline::nextEventNs() const
{
    qint64 next = std::min(gapEndsNs(), incoming.empty() ? Never : incoming.front().atNs);
    if (!waiting.isEmpty())
        next = std::min(next, busyUntilNs);
    if (!outgoing.empty())
        next = std::min(next, outgoing.front().atNs);
    return std::min(next, strayAtNs);
}
