// Arbitrary chunks arrive on a port, one read each, and every complete line
// is taken after each. No byte may be lost or taken twice, a line is taken as
// soon as its carriage return has arrived, each is stamped with the read
// before the one that brought its first byte, only the line after a
// two-line payload is ever dropped, and an acknowledgement is never given
// right after a line that may be a payload.
#include "protocol/ReplyFraming.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool holds)
{
    if (!holds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using BootloaderProtocol::ReplyKind;
    ReplyFraming framing;
    QByteArray received;
    QByteArray arrived;
    QList<qint64> readOfByte; // the read that brought each byte of `arrived`
    qsizetype takenUpTo = 0;
    QByteArray previousPiece = "OK";
    qint64 read = 0;
    std::size_t at = 0;
    while (at < size) {
        // Each chunk is preceded by its length byte, as the poll reads pieces.
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        const QByteArray chunk(reinterpret_cast<const char*>(data + at + 1), qsizetype(length));
        at += length + 1;
        ++read;
        received += chunk;
        arrived += chunk;
        for (qsizetype byte = 0; byte < chunk.size(); ++byte)
            readOfByte.append(read);
        const QList<ReplyFraming::Line> lines = framing.take(received, read);
        require(!received.contains('\r'));
        require(arrived.endsWith(received));
        // What went is whole lines, in order, with only dropped terminators between.
        const qsizetype consumedEnd = arrived.size() - received.size();
        qsizetype line = 0;
        while (takenUpTo < consumedEnd) {
            const qsizetype end = arrived.indexOf('\r', takenUpTo);
            require(end >= 0 && end < consumedEnd);
            const QByteArray piece = arrived.mid(takenUpTo, end - takenUpTo);
            const bool afterPayload = previousPiece == "F1" || previousPiece == "NO"
                                      || (previousPiece.startsWith('V') && previousPiece.endsWith('\x10'));
            if (line < lines.size() && lines[line].text == piece && !afterPayload) {
                const qint64 firstRead = readOfByte[takenUpTo];
                require(lines[line].leftAfterMs == (firstRead == 1 ? ReplyFraming::BeforeAnyReadMs : firstRead - 1));
                if (lines[line].kind == ReplyKind::Acknowledgement)
                    require(previousPiece.endsWith("OK"));
                ++line;
            } else {
                require(afterPayload);
            }
            previousPiece = afterPayload ? QByteArray("OK") : piece;
            takenUpTo = end + 1;
        }
        require(line == lines.size());
    }
    return 0;
}
