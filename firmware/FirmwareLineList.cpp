/*
 * Hands out a file's entries one at a time, choosing by index between a slice of the shared record
 * array and the line's text.
 */
#include "firmware/FirmwareLineList.h"

FirmwareLineList::FirmwareLineList(TextLines lines)
    : lines(std::move(lines))
{
}

FirmwareLineList::FirmwareLineList(TextLines lines, QByteArray records, qsizetype converted)
    : lines(std::move(lines))
    , records(std::move(records))
    , converted(converted)
{
}

QByteArray FirmwareLineList::at(qsizetype index) const
{
    const QByteArrayView line = lines.at(index);
    if (index >= converted)
        return line.toByteArray();
    // A ten-character line at position 12 gives the five bytes from offset 6.
    return records.sliced(recordOffset(lines, index), line.size() / 2);
}

QByteArrayList FirmwareLineList::toList() const
{
    QByteArrayList list;
    list.reserve(size());
    for (qsizetype index = 0; index < size(); ++index)
        list.append(at(index));
    return list;
}
