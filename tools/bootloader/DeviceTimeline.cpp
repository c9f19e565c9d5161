#include "DeviceTimeline.h"

#include <algorithm>

DeviceTimeline::DeviceTimeline(const DeviceOptions& options)
    : options(options)
    , bootloader(options)
    , random(options.seed + 1)
{
}

void DeviceTimeline::receive(const QByteArray& bytes, qint64 nowNs)
{
    std::uniform_real_distribution<double> share(0, 1);
    for (char byte : bytes) {
        lastArrivalNs = std::max(nowNs, lastArrivalNs) + options.byteNs;
        if (options.loseByteRate > 0 && share(random) < options.loseByteRate) {
            ++counts.bytesLost;
            continue;
        }
        if (options.garbleByteRate > 0 && share(random) < options.garbleByteRate) {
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
    qint64 at = startNs + options.turnaroundNs;
    if (options.jitterNs > 0)
        at += std::uniform_int_distribution<qint64>(0, options.jitterNs)(random);
    bool first = true;
    for (const QByteArray& reply : answer.replies)
        for (char byte : reply) {
            at += options.byteNs + (first ? 0 : options.replyByteGapNs);
            first = false;
            outgoing.push_back({at, byte});
        }
    const bool erases = answer.startsErase && options.eraseNs > 0;
    eraseFromNs = erases ? at : Never;
    busyUntilNs = at + (erases ? options.eraseNs : 0);
}

qint64 DeviceTimeline::nextEventNs() const
{
    qint64 next = std::min(gapEndsNs(), incoming.empty() ? Never : incoming.front().atNs);
    if (!waiting.isEmpty())
        next = std::min(next, busyUntilNs);
    if (!outgoing.empty())
        next = std::min(next, outgoing.front().atNs);
    return next;
}
