// Any bytes as a firmware file, through the loader's steps in the loader's
// order: line splitting, the first-line test, the checksum test and the
// conversion. Besides what the sanitizers catch, the invariants below must
// hold for every input.
#include "firmware/FirmwareFile.h"
#include "ByteSum.h"
#include "Require.h"

#include <cstddef>
#include <cstdint>

using namespace FirmwareFile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArrayList lines = splitLines(text);
    qsizetype characters = 0;
    for (const QByteArray& line : lines) {
        require(!line.contains('\r') && !line.contains('\n') && !line.contains('\0'));
        characters += line.size();
    }
    require(characters + lines.size() <= text.size() + 1);
    if (lines.isEmpty() || !firstLineMatches(lines.first()))
        return 0;

    bool failed = false;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const TChecksum result = testChecksum(lines[i]);
        if (result == TChecksum::Unreadable)
            return 0; // the silent end
        failed |= result == TChecksum::Fails;
    }
    if (failed)
        return 0;

    qsizetype records = 0;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const std::optional<QByteArray> record = toRecord(line);
        if (!record)
            return 0; // an odd line whose unread character is no digit
        require(record->size() == line.size() / 2);
        require(record->toHex() == line.left(record->size() * 2).toLower());
        // An even line that passed the test adds up to 0, checksum included.
        if (line.size() % 2 == 0)
            require(byteSum(*record) == 0);
        ++records;
    }
    require(records == lines.size() - 1);
    return 0;
}
