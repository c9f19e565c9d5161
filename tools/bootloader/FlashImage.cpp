/*
 * Builds a sparse image of the flash from binary Intel HEX records. wellFormed() is the gate:
 * apply() and dataAddress() index into a record without checking it, so they rely on a record that
 * passed. Address records replace the base that later data records are added to, so order matters.
 * write() creates pages on demand and marks each byte written, and the address and contents
 * queries read those marks.
 */
#include "FlashImage.h"

namespace {

constexpr int RecordOverhead = 5; // count, two address bytes, type, checksum

enum RecordType : quint8 {
    Data = 0x00,
    EndOfFile = 0x01,
    ExtendedSegmentAddress = 0x02,
    StartSegmentAddress = 0x03,
    ExtendedLinearAddress = 0x04,
    StartLinearAddress = 0x05,
};

quint8 byteAt(const QByteArray& bytes, int index)
{
    return quint8(bytes[index]);
}

} // namespace

bool FlashImage::wellFormed(const QByteArray& record)
{
    // The length is tested first, so that an empty record is never indexed.
    if (record.size() < RecordOverhead || record.size() != byteAt(record, 0) + RecordOverhead)
        return false;
    quint8 sum = 0;
    for (char byte : record)
        sum = quint8(sum + quint8(byte));
    // The sum wraps at 256: 00 00 00 01 FF adds up to 0x100, which leaves 0.
    if (sum != 0)
        return false;
    const int count = byteAt(record, 0);
    switch (byteAt(record, 3)) {
    case Data:
        return true;
    case EndOfFile:
        return count == 0;
    case ExtendedSegmentAddress:
    case ExtendedLinearAddress:
        return count == 2;
    case StartSegmentAddress:
    case StartLinearAddress:
        return count == 4;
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
        if (wellFormed(record))
            image.apply(record);
    }
    return image;
}

quint32 FlashImage::dataAddress(const QByteArray& record) const
{
    return base + (quint32(byteAt(record, 1)) << 8 | byteAt(record, 2));
}

int FlashImage::apply(const QByteArray& record)
{
    const int count = byteAt(record, 0);
    // Read only when the record has two data bytes, since shorter ones may end before index 5.
    // Only the address records use it.
    const quint32 value = count == 2 ? quint32(byteAt(record, 4)) << 8 | byteAt(record, 5) : 0;
    int changed = 0;
    switch (byteAt(record, 3)) {
    case Data: {
        const quint32 start = dataAddress(record);
        for (int i = 0; i < count; ++i)
            changed += write(start + quint32(i), record[4 + i]);
        break;
    }
    case EndOfFile:
        endOfFile = true;
        break;
    case ExtendedSegmentAddress:
        base = value << 4;
        break;
    case ExtendedLinearAddress:
        // A value of 0x0800 gives the base 0x08000000; as a segment address it would give 0x8000.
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
    // A first write never counts as a change, even though the page is prefilled with 0xFF.
    const bool changed = page.written[at] && page.bytes[at] != value;
    page.bytes[at] = value;
    page.written[at] = true;
    return changed ? 1 : 0;
}

quint32 FlashImage::lowestAddress() const
{
    if (pages.empty())
        return 0;
    const auto& [index, page] = *pages.begin();
    int at = 0;
    // The search needs no bound: a page exists only because write() put a byte in it, so some mark
    // is set.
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
    // Both ends are included, hence the 1: 0x100 to 0x105 is six bytes. The size covers gaps too,
    // so two distant pages make a large array.
    QByteArray bytes(qsizetype(highestAddress() - lowest) + 1, char(0xFF));
    for (const auto& [index, page] : pages)
        for (int at = 0; at < PageSize; ++at)
            if (page.written[at])
                bytes[qsizetype(index * PageSize + quint32(at) - lowest)] = page.bytes[at];
    return bytes;
}

QByteArray FlashImage::record(quint8 type, quint16 address, const QByteArray& data)
{
    QByteArray bytes;
    bytes.append(char(data.size())).append(char(address >> 8)).append(char(address & 0xFF)).append(char(type));
    bytes += data;
    quint8 sum = 0;
    for (char byte : bytes)
        sum = quint8(sum + quint8(byte));
    // Brings the total to 0 modulo 256, as wellFormed() demands: a sum of 0x01 gives 0xFF, and a
    // sum of 0 gives 0x100, cut to 0.
    return bytes.append(char(quint8(0x100 - sum)));
}
