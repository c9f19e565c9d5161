// Arbitrary chunks arrive on a port; after each one the reply handler takes
// at most one line, as it does per receive event. No byte may be lost or
// taken twice, a line is taken only once "OK\r" has arrived, and the
// received text never holds more than has arrived and was not taken.
#include "BootloaderProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray received;
    QByteArray taken;
    QByteArray arrived;
    std::size_t at = 0;
    while (at < size) {
        // Each chunk is preceded by its length byte, as the poll reads pieces.
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        const QByteArray chunk(reinterpret_cast<const char*>(data + at + 1), qsizetype(length));
        at += length + 1;
        if (chunk.isEmpty())
            continue; // the driver raises no event without bytes
        received += chunk;
        arrived += chunk;
        const bool released = received.contains("OK\r");
        const qsizetype before = received.size();
        const std::optional<QByteArray> line = BootloaderProtocol::takeReplyLine(received);
        if (line.has_value() != released)
            std::abort();
        if (line) {
            if (line->contains('\r') || received.size() != before - line->size() - 1)
                std::abort();
            taken += *line + '\r';
        } else if (received.size() != before) {
            std::abort();
        }
        if (taken + received != arrived)
            std::abort();
    }
    return 0;
}
