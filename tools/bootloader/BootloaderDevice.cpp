#include "BootloaderDevice.h"

namespace {

constexpr char CarriageReturn = '\r';
constexpr char VersionEnd = 0x10;
constexpr int RecordOverhead = 5; // count, two address bytes, type, checksum
constexpr char EndOfFileType = 0x01;

bool checksumHolds(const QByteArray& record)
{
    quint8 sum = 0;
    for (char byte : record)
        sum = quint8(sum + quint8(byte));
    return sum == 0;
}

} // namespace

BootloaderDevice::BootloaderDevice(const DeviceOptions& options)
    : options(options)
    , random(options.seed)
    , programming(options.startActive)
{
}

bool BootloaderDevice::chance(double rate)
{
    return rate > 0 && std::uniform_real_distribution<double>(0, 1)(random) < rate;
}

bool BootloaderDevice::shouldVanish() const
{
    return options.vanishAfterRecords > 0 && counts.recordsAccepted >= options.vanishAfterRecords;
}

QByteArrayList BootloaderDevice::receive(const QByteArray& bytes)
{
    pending += bytes;
    return programming ? takeRecords() : takeCommandLines();
}

QByteArrayList BootloaderDevice::silence()
{
    if (pending.isEmpty())
        return {};
    QByteArray rest;
    rest.swap(pending);
    // A command that comes while records are expected (a retransmitted
    // "F1", or a new upload's "V") is known by the silence after it.
    if (programming && (rest == "V\r" || rest == "F1\r"))
        return command(rest.chopped(1));
    ++counts.partialDiscarded;
    return {};
}

QByteArrayList BootloaderDevice::takeCommandLines()
{
    QByteArrayList replies;
    qsizetype end;
    while (!programming && (end = pending.indexOf(CarriageReturn)) >= 0) {
        const QByteArray line = pending.left(end);
        pending.remove(0, end + 1);
        replies += command(line);
    }
    if (programming)
        replies += takeRecords();
    return replies;
}

QByteArrayList BootloaderDevice::takeRecords()
{
    QByteArrayList replies;
    while (programming && !pending.isEmpty() && !shouldVanish()) {
        const int size = quint8(pending[0]) + RecordOverhead;
        if (pending.size() < size)
            break;
        replies += record(pending.left(size));
        pending.remove(0, size);
    }
    return replies;
}

QByteArrayList BootloaderDevice::command(const QByteArray& line)
{
    if (line == "V") {
        programming = false;
        return reply("V" + options.version + VersionEnd);
    }
    if (line == "F1") {
        if (!programming) {
            programming = true;
            complete = false;
            received.clear();
            lastAccepted.clear();
        }
        return reply("F1");
    }
    return {};
}

QByteArrayList BootloaderDevice::record(QByteArray bytes)
{
    if (chance(options.corruptRate)) {
        const int at = std::uniform_int_distribution<int>(1, int(bytes.size()) - 1)(random);
        bytes[at] = char(bytes[at] ^ 0x5A);
        ++counts.recordsCorrupted;
    }
    if (!checksumHolds(bytes) || chance(options.rejectRate)) {
        ++counts.recordsRejected;
        return reply("NO");
    }
    if (bytes == lastAccepted) {
        ++counts.recordsRepeated;
        return reply("");
    }
    lastAccepted = bytes;
    received += bytes;
    ++counts.recordsAccepted;
    if (shouldVanish())
        return {};
    if (bytes[3] == EndOfFileType) {
        complete = true;
        programming = false;
        ++counts.imagesCompleted;
    }
    return reply("");
}

QByteArrayList BootloaderDevice::reply(const QByteArray& payload)
{
    if (chance(options.dropReplyRate)) {
        ++counts.repliesDropped;
        return {};
    }
    if (options.twoLineReplies && !payload.isEmpty())
        return {payload + CarriageReturn + "OK\r"};
    return {payload + "OK\r"};
}
