// Any bytes as an Intel HEX file, through the reader qumo-upload trusts with
// a toolchain's output. Besides what the sanitizers catch: a refusal names a
// line of the file, and an accepted file holds nothing but well-formed
// records up to one end-of-file record, which convert into a file that the
// window's own rules accept.
#include "firmware/FirmwareFile.h"
#include "firmware/FirmwareSource.h"
#include "firmware/IntelHexReader.h"
#include "ByteSum.h"
#include "Require.h"

#include <cstddef>
#include <cstdint>

namespace {

void requireWellFormed(const QByteArray& line, bool last)
{
    const std::optional<QByteArray> record = FirmwareFile::toRecord(line);
    require(record.has_value() && line.size() % 2 == 0 && record->size() == line.size() / 2);
    // Count, two address bytes, type, data, checksum.
    require(record->size() >= 5 && record->size() == quint8(record->at(0)) + 5);
    require(byteSum(*record) == 0);
    const auto type = quint8(record->at(3));
    require(type <= 0x05);
    require((type == 0x01) == last);
    require(FirmwareSource::addressOf(*record).size() == 4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArrayList lines = FirmwareFile::splitLines(text);
    const IntelHexReader::Result read = IntelHexReader::read(text);
    if (!read.ok()) {
        require(lines.isEmpty() ? read.faultLine == 0 : read.faultLine >= 1 && read.faultLine <= lines.size());
        return 0;
    }
    require(IntelHexReader::looksLikeIntelHex(text));
    require(!read.recordLines.isEmpty() && read.recordLines.size() <= lines.size());
    for (qsizetype i = 0; i < read.recordLines.size(); ++i) {
        require(lines[i] == ':' + read.recordLines[i]);
        requireWellFormed(read.recordLines[i], i == read.recordLines.size() - 1);
    }
    for (qsizetype i = read.recordLines.size(); i < lines.size(); ++i)
        require(lines[i].trimmed().isEmpty());

    // What the conversion writes must load by the window's rules, record for record.
    if (!FirmwareFile::firstLineMatches(read.recordLines.first()))
        return 0;
    FirmwareSource::Firmware firmware;
    firmware.recordLines = read.recordLines;
    firmware.version = "1.0";
    const FirmwareFile::TCheckedLines checked =
        FirmwareFile::checkLines(FirmwareFile::splitLines(FirmwareSource::windowFileText(firmware)));
    require(checked.fault == FirmwareFile::TFault::None);
    require(checked.passedLines == read.recordLines);
    return 0;
}
