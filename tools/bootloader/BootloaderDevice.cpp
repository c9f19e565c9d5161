/*
 * Gathers bytes from the host into messages and gives each message its answer, injecting faults on
 * the way. feed() collects bytes in pending until a command line or a record is whole; answer()
 * then takes them out, or silence() does when the rest does not come. The programming flag decides
 * which kind is expected. The flash, receptions and writtenSectors describe one programming
 * session and are cleared together.
 */
#include "BootloaderDevice.h"

#include "firmware/RecordLayout.h"

namespace {

constexpr char CarriageReturn = '\r';
constexpr char VersionEnd = 0x10;

// Input the device passes over without a word.
DeviceAnswer ignored()
{
    DeviceAnswer answer;
    answer.handled = false;
    return answer;
}

DeviceAnswer afterExtraWork(DeviceAnswer answer, qint64 extraNs)
{
    answer.extraWorkNs = extraNs;
    return answer;
}

} // namespace

BootloaderDevice::BootloaderDevice(const DeviceOptions& options)
    : options(options)
    , random(options.seed)
    , programming(options.startActive)
{
}

// A rate of 0 draws no number, so a fault that is switched off leaves the random sequence of the
// others unchanged.
bool BootloaderDevice::chance(double rate)
{
    return rate > 0 && std::uniform_real_distribution<double>(0, 1)(random) < rate;
}

bool BootloaderDevice::shouldVanish() const
{
    return options.vanishAfterRecords > 0 && counts.recordsStored >= options.vanishAfterRecords;
}

// The counts carry over, so vanishAfterRecords and hangAfterRecords go on counting across boards.
// startActive does not apply to the new board.
void BootloaderDevice::replaceBoard()
{
    pending.clear();
    flash = FlashImage();
    receptions.clear();
    writtenSectors.clear();
    programming = false;
    applicationRunning = false;
}

bool BootloaderDevice::hung() const
{
    return options.hangAfterRecords > 0 && counts.recordsStored >= options.hangAfterRecords;
}

bool BootloaderDevice::feed(char byte)
{
    if (shouldVanish() || hung())
        return false;
    if (applicationRunning) {
        ++counts.ignoredAfterRestart;
        return false;
    }
    pending += byte;
    if (!programming)
        return byte == CarriageReturn;
    return RecordLayout::lengthMatchesCount(pending);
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
    // F1 while already programming is answered again but clears nothing, so a host that missed the
    // first reply loses no stored records. After V or a finished image it counts as a new entry.
    const bool entering = !programming;
    if (entering) {
        programming = true;
        flash = FlashImage();
        receptions.clear();
        writtenSectors.clear();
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
    const bool copy = seen != receptions.end();
    if (copy)
        ++counts.copiesReceived;
    // The key is the record's full bytes. The order is the hash size before the insertion: 0 for
    // the first record, 1 for the next different one.
    Receptions& copies = copy ? *seen : *receptions.insert(bytes, {int(receptions.size())});
    // Tested before count goes up: with rejectCopies 2, the receptions that find count at 0 and 1
    // get NO, and the third passes.
    const bool rejectedByRule = copies.order == options.rejectRecord && copies.count < options.rejectCopies;
    ++copies.count;
    qint64 extraNs = copy ? options.slowDuplicateNs : 0;
    if (rejectedByRule || chance(options.rejectRate)) {
        ++counts.recordsRejected;
        ++counts.rejectsInjected;
        return afterExtraWork(reply("NO"), extraNs);
    }
    // Only accepted records get here, so a rejected one leaves its sectors unmarked and the erase
    // time falls on the copy that is stored.
    if (options.sectorEraseNs > 0 && erasesSector(bytes)) {
        extraNs += options.sectorEraseNs;
        ++counts.slowSectorErases;
    }
    counts.bytesOverwritten += flash.apply(bytes);
    ++(copies.stored ? counts.recordsRepeated : counts.recordsStored);
    copies.stored = true;
    // The record that reaches the limit is already in the flash but gets no reply: with
    // vanishAfterRecords 3, that is the third one stored.
    if (shouldVanish() || hung())
        return {};
    if (flash.ended()) {
        programming = false;
        ++counts.imagesCompleted;
        if (options.restartOnEnd) {
            // The application starts at once, and it does not speak the protocol.
            applicationRunning = true;
            ++counts.restartsOnEnd;
            return afterExtraWork({}, extraNs);
        }
    }
    return afterExtraWork(reply(""), extraNs);
}

// Marks the sectors that a data record writes into; true when one of them
// was not written since programming mode began, and so is erased first.
bool BootloaderDevice::erasesSector(const QByteArray& record)
{
    const int count = RecordLayout::count(record);
    if (RecordLayout::type(record) != RecordLayout::Data || count == 0)
        return false;
    // 64 bits, so that a record at the top of the address space ends its loop.
    const quint64 start = flash.dataAddress(record);
    const auto sectorBytes = quint64(options.sectorBytes);
    bool erases = false;
    // With 1024-byte sectors, 8 bytes from address 1020 end at 1027 and touch sectors 0 and 1. The
    // loop goes on after a first hit so that both are marked.
    for (quint64 sector = start / sectorBytes; sector <= (start + quint64(count - 1)) / sectorBytes; ++sector) {
        if (!writtenSectors.contains(sector)) {
            writtenSectors.insert(sector);
            erases = true;
        }
    }
    return erases;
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
