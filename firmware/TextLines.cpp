#include "firmware/TextLines.h"

#include <cstring>

namespace {

// The first `character` at or after `from`, or `end`.
const char* find(const char* from, const char* end, char character)
{
    const void* found = std::memchr(from, character, static_cast<size_t>(end - from));
    return found ? static_cast<const char*>(found) : end;
}

// The first CR or LF at or after `from`, or `end`. Eight characters are
// looked at in one step for a byte below 14, which CR and LF are and digits
// are not; only a word that holds one is looked at character by character.
const char* findBreak(const char* from, const char* end)
{
    constexpr quint64 ones = 0x0101010101010101;
    for (quint64 word; end - from >= 8; from += 8) {
        std::memcpy(&word, from, 8);
        if (((word - ones * 14) & ~word & ones * 0x80) != 0)
            break;
    }
    for (; from < end; ++from)
        if (*from == '\r' || *from == '\n')
            return from;
    return end;
}

} // namespace

TextLines TextLines::split(QByteArray text)
{
    TextLines lines;
    const char* const begin = text.constData();
    const char* const end = find(begin, begin + text.size(), '\0');
    for (const char* start = begin; start < end;) {
        const char* const stop = findBreak(start, end);
        lines.ends.append(stop - begin);
        start = stop + (stop + 1 < end && stop[0] == '\r' && stop[1] == '\n' ? 2 : 1);
    }
    lines.text = std::move(text);
    return lines;
}

TextLines TextLines::fromList(const QByteArrayList& list)
{
    // Joined by LF, which position() then steps over whatever the lines hold.
    TextLines lines;
    lines.ends.reserve(list.size());
    for (const QByteArray& line : list) {
        if (!lines.ends.isEmpty())
            lines.text += '\n';
        lines.text += line;
        lines.ends.append(lines.text.size());
    }
    return lines;
}

qsizetype TextLines::position(qsizetype index) const
{
    if (index == 0)
        return 0;
    const qsizetype previousEnd = ends.at(index - 1);
    const bool crLf = text.at(previousEnd) == '\r' && previousEnd + 1 < text.size() && text.at(previousEnd + 1) == '\n';
    return previousEnd + (crLf ? 2 : 1);
}

QByteArrayView TextLines::at(qsizetype index) const
{
    const qsizetype start = position(index);
    return QByteArrayView(text.constData() + start, ends.at(index) - start);
}

QByteArrayList TextLines::toList() const
{
    QByteArrayList list;
    list.reserve(size());
    for (qsizetype index = 0; index < size(); ++index)
        list.append(at(index).toByteArray());
    return list;
}
