// Any bytes through the loader's one-pass path (its line split, the test
// with the conversion in the same pass, the records in one array) and through
// the rules taken one line and one step at a time: both must give the same
// lines, the same outcome and the same entries.
#include "firmware/FirmwareFile.h"
#include "Require.h"
#include "firmware/TextLines.h"

#include <cstddef>
#include <cstdint>

using namespace FirmwareFile;

namespace {

// The lines, one character at a time.
QByteArrayList plainLines(const QByteArray& text)
{
    QByteArrayList lines;
    QByteArray line;
    bool open = false;
    for (qsizetype i = 0; i < text.size() && text[i] != '\0'; ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            lines.append(line);
            line.clear();
            open = false;
        } else {
            line += text[i];
            open = true;
        }
    }
    if (open)
        lines.append(line);
    return lines;
}

// The checks in their order: the first line, every record line's checksum
// up to an unreadable one, then the conversion up to an unconvertible one.
TCheckedText stepByStep(const QByteArrayList& lines, QByteArrayList& entries)
{
    TCheckedText checked;
    entries = lines;
    if (!firstLineMatches(lines.first())) {
        checked.fault = TFault::FirstLine;
        checked.faultLine = 0;
        return checked;
    }
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        checked.testedLines = i;
        const TChecksum result = testChecksum(lines[i]);
        if (result == TChecksum::Unreadable) {
            checked.fault = TFault::Unreadable;
            checked.faultLine = i;
            return checked;
        }
        if (result == TChecksum::Fails)
            checked.failedLines.append(i);
    }
    checked.testedLines = lines.size() - 1;
    if (!checked.failedLines.isEmpty()) {
        checked.fault = TFault::Checksum;
        checked.faultLine = checked.failedLines.first();
        return checked;
    }
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const std::optional<QByteArray> record = toRecord(lines[i]);
        if (!record) {
            checked.fault = TFault::Unconvertible;
            checked.faultLine = i;
            break;
        }
        entries[i] = *record;
    }
    return checked;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const TextLines lines = TextLines::split(text);
    const QByteArrayList plain = plainLines(text);
    require(lines.toList() == plain);
    require(TextLines::fromList(plain).toList() == plain);
    if (plain.isEmpty())
        return 0;

    QByteArrayList entries;
    const TCheckedText expected = stepByStep(plain, entries);
    const TCheckedText checked = checkText(lines);
    require(checked.fault == expected.fault);
    require(checked.faultLine == expected.faultLine);
    require(checked.testedLines == expected.testedLines);
    require(checked.failedLines == expected.failedLines);
    require(checked.lines.size() == plain.size());
    require(checked.lines.toList() == entries);
    // The same through the lines given one by one.
    require(checkLines(plain).lines == entries);
    return 0;
}
