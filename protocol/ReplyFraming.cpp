#include "protocol/ReplyFraming.h"

#include <algorithm>
#include <utility>

using BootloaderProtocol::ReplyKind;

namespace {

constexpr char LineEnd = '\r';
constexpr char VersionEnd = 0x10;

} // namespace

QList<ReplyFraming::Line> ReplyFraming::take(QByteArray& received, qint64 readMs)
{
    const qint64 previousReadMs = lastReadMs;
    lastReadMs = std::max(lastReadMs, readMs);
    // Bytes up to `kept` were there at the last read; the rest came with this one.
    const qsizetype kept = received.startsWith(tail) ? tail.size() : 0;
    QList<Line> lines;
    qsizetype start = 0;
    for (qsizetype end = received.indexOf(LineEnd); end >= 0; end = received.indexOf(LineEnd, start)) {
        const qint64 leftAfterMs = start < kept ? tailLeftAfterMs : previousReadMs;
        QByteArray text = received.mid(start, end - start);
        start = end + 1;
        ReplyKind kind = BootloaderProtocol::kindOf(text);
        const After before = std::exchange(after, classify(text));
        if (before == After::TwoLinePayload) {
            after = After::Message;
            continue;
        }
        if (before == After::MaybePayload && kind == ReplyKind::Acknowledgement)
            kind = ReplyKind::Ignored;
        lines.append({std::move(text), kind, leftAfterMs});
    }
    // An unfinished line that began before this read keeps its moment.
    if (start >= kept)
        tailLeftAfterMs = previousReadMs;
    tail = received.mid(start);
    received.remove(0, start);
    return lines;
}

ReplyFraming::After ReplyFraming::classify(const QByteArray& line)
{
    // Noise changes or loses one byte at most, or adds bytes before or
    // after a line: none of that turns a one-line reply into these.
    if (line == "F1" || line == "NO" || (line.startsWith('V') && line.endsWith(VersionEnd)))
        return After::TwoLinePayload;
    const bool complete = line.startsWith('V') ? line.endsWith(QByteArray(1, VersionEnd) + "OK") : line.endsWith("OK");
    return complete ? After::Message : After::MaybePayload;
}
