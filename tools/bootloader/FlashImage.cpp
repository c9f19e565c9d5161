/*
 * Builds a sparse picture of flash memory from firmware records. apply() needs them in order,
 * because an extended address record moves the base that later data records are placed by. write()
 * creates pages on demand and marks each byte it sets. The address queries and contents() read the
 * pages back and rely on write() being their only maker, so that a page in the map has at least
 * one written byte.
 */
#include "FlashImage.h"

#include "firmware/RecordLayout.h"

using namespace RecordLayout;

bool FlashImage::wellFormed(const QByteArray& record)
{
    if (record.size() < Overhead || !lengthMatchesCount(record) || !checksumMatches(record))
        return false;
    switch (type(record)) {
    case Data:
        return true;
    case EndOfFile:
        return count(record) == 0;
    case ExtendedSegmentAddress:
    case ExtendedLinearAddress:
        return count(record) == 2;
    case StartSegmentAddress:
    case StartLinearAddress:
        return count(record) == 4;
    default:
        return false;
    }
}

FlashImage FlashImage::ofRecords(const QByteArrayList& records)
{
    FlashImage image;
    for (const QByteArray& record : records) {
        if (image.ended())
            break;
        // A malformed record is passed over and leaves the base and the pages as they were.
        if (wellFormed(record))
            image.apply(record);
    }
    return image;
}

quint32 FlashImage::dataAddress(const QByteArray& record) const
{
    return base + address(record);
}

int FlashImage::apply(const QByteArray& record)
{
    const int dataBytes = count(record);
    // An extended address record's data: the new base's upper bits, high byte first.
    const quint32 value = dataBytes == 2 ? quint32(quint8(record[DataAt])) << 8 | quint8(record[DataAt + 1]) : 0;
    int changed = 0;
    switch (type(record)) {
    case Data: {
        const quint32 start = dataAddress(record);
        for (int i = 0; i < dataBytes; ++i)
            changed += write(start + quint32(i), record[DataAt + i]);
        break;
    }
    case EndOfFile:
        endOfFile = true;
        break;
    case ExtendedSegmentAddress:
        // Data bytes 08 00 give the value 0x0800, so the base becomes 0x8000 here and 0x08000000
        // in the linear case.
        base = value << 4;
        break;
    case ExtendedLinearAddress:
        base = value << 16;
        break;
    default: // a start address means nothing to the flash
        break;
    }
    return changed;
}

int FlashImage::write(quint32 address, char value)
{
    Page& page = pages[address / PageSize];
    const int at = int(address % PageSize);
    // A first write is not counted, whatever its value, and neither is the same value written
    // again.
    const bool changed = page.written[at] && page.bytes[at] != value;
    page.bytes[at] = value;
    page.written[at] = true;
    return changed ? 1 : 0;
}

quint32 FlashImage::lowestAddress() const
{
    // An empty image gives 0 too, so isEmpty() is what tells it from data at address 0.
    if (pages.empty())
        return 0;
    const auto& [index, page] = *pages.begin();
    int at = 0;
    while (!page.written[at])
        ++at;
    return index * PageSize + quint32(at);
}

quint32 FlashImage::highestAddress() const
{
    if (pages.empty())
        return 0;
    const auto& [index, page] = *pages.rbegin();
    int at = PageSize - 1;
    while (!page.written[at])
        --at;
    return index * PageSize + quint32(at);
}

QByteArray FlashImage::contents() const
{
    if (pages.empty())
        return {};
    const quint32 lowest = lowestAddress();
    // Both end addresses are included, hence the 1. The size follows the span, not the number of
    // bytes written: single bytes at 0 and 0x08000000 give just over 128 MiB.
    QByteArray bytes(qsizetype(highestAddress() - lowest) + 1, char(0xFF));
    for (const auto& [index, page] : pages)
        for (int at = 0; at < PageSize; ++at)
            if (page.written[at])
                bytes[qsizetype(index * PageSize + quint32(at) - lowest)] = page.bytes[at];
    return bytes;
}

QByteArray FlashImage::record(quint8 type, quint16 address, const QByteArray& data)
{
    return makeRecord(type, address, data);
}
