// Arbitrary chunks arrive on a port; after each one every released line is
// taken, as the exchange does per receive event. No byte may be lost or
// taken twice, a line is taken only once "OK\r" has arrived, what stays
// holds no "OK\r", and only a bare "OK" line is ever dropped (a two-line
// reply's terminator).
#include "protocol/ReplyFraming.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ReplyFraming framing;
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
        const QByteArray before = received;
        const QByteArrayList lines = framing.take(received);
        if (!released && received != before)
            std::abort();
        if (received.contains("OK\r") || !before.endsWith(received))
            std::abort();
        // What was taken is the lines in order, with only bare "OK" lines between.
        const QByteArray consumed = before.chopped(received.size());
        if (!consumed.isEmpty() && !consumed.endsWith('\r'))
            std::abort();
        QByteArrayList pieces = consumed.split('\r');
        pieces.removeLast();
        qsizetype line = 0;
        for (const QByteArray& piece : std::as_const(pieces)) {
            if (line < lines.size() && piece == lines[line])
                ++line;
            else if (piece != "OK")
                std::abort();
        }
        if (line != lines.size())
            std::abort();
        for (const QByteArray& each : lines)
            if (each.contains('\r'))
                std::abort();
        taken += consumed;
    }
    if (taken + received != arrived)
        std::abort();
    return 0;
}
