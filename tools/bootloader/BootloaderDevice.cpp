#include "BootloaderDevice.h"

namespace {

constexpr char CarriageReturn = '\r';
constexpr char VersionEnd = 0x10;
constexpr int RecordOverhead = 5; // count, two address bytes, type, checksum

// Input the device passes over without a word.
DeviceAnswer ignored()
{
    DeviceAnswer answer;
    answer.handled = false;
    return answer;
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
    return options.vanishAfterRecords > 0 && counts.recordsStored >= options.vanishAfterRecords;
}

bool BootloaderDevice::feed(char byte)
{
    if (shouldVanish())
        return false;
    pending += byte;
    if (!programming)
        return byte == CarriageReturn;
    return pending.size() == quint8(pending[0]) + RecordOverhead;
}

DeviceAnswer BootloaderDevice::answer()
{
    QByteArray message;
    message.swap(pending);
    return programming ? record(message) : command(message.chopped(1));
}

DeviceAnswer BootloaderDevice::silence()
{
    QByteArray rest;
    rest.swap(pending);
    if (!programming) {
        ++counts.inputDiscarded;
        return ignored();
    }
    if (rest == "V\r" || rest == "F1\r")
        return command(rest.chopped(1));
    ++counts.brokenAnsweredNo;
    ++counts.recordsRejected;
    return reply("NO");
}

DeviceAnswer BootloaderDevice::command(const QByteArray& line)
{
    if (line == "V") {
        programming = false;
        return reply("V" + options.version + VersionEnd);
    }
    if (line != "F1")
        return ignored();
    const bool entering = !programming;
    if (entering) {
        programming = true;
        flash = FlashImage();
        receptions.clear();
    }
    DeviceAnswer replied = reply("F1");
    replied.startsErase = entering;
    return replied;
}

DeviceAnswer BootloaderDevice::record(QByteArray bytes)
{
    if (chance(options.corruptRate)) {
        const int at = std::uniform_int_distribution<int>(1, int(bytes.size()) - 1)(random);
        bytes[at] = char(bytes[at] ^ 0x5A);
        ++counts.recordsCorrupted;
    }
    if (!FlashImage::wellFormed(bytes)) {
        ++counts.recordsMalformed;
        ++counts.recordsRejected;
        return reply("NO");
    }
    const auto seen = receptions.find(bytes);
    if (seen != receptions.end())
        ++counts.copiesReceived;
    Receptions& copies = seen != receptions.end() ? *seen : *receptions.insert(bytes, {int(receptions.size())});
    const bool rejectedByRule = copies.order == options.rejectRecord && copies.count < options.rejectCopies;
    ++copies.count;
    if (rejectedByRule || chance(options.rejectRate)) {
        ++counts.recordsRejected;
        ++counts.rejectsInjected;
        return reply("NO");
    }
    counts.bytesOverwritten += flash.apply(bytes);
    ++(copies.stored ? counts.recordsRepeated : counts.recordsStored);
    copies.stored = true;
    if (shouldVanish())
        return {};
    if (flash.ended()) {
        programming = false;
        ++counts.imagesCompleted;
    }
    return reply("");
}

DeviceAnswer BootloaderDevice::reply(const QByteArray& payload)
{
    if (chance(options.dropReplyRate)) {
        ++counts.repliesDropped;
        return {};
    }
    if (options.twoLineReplies && !payload.isEmpty())
        return {{payload + CarriageReturn + "OK\r"}};
    return {{payload + "OK\r"}};
}
