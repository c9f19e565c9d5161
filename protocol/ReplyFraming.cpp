#include "protocol/ReplyFraming.h"

#include "protocol/BootloaderProtocol.h"

using BootloaderProtocol::ReplyKind;

QByteArrayList ReplyFraming::take(QByteArray& received)
{
    QByteArrayList lines;
    while (const std::optional<QByteArray> line = BootloaderProtocol::takeReplyLine(received)) {
        if (*line == "OK" && std::exchange(awaitingTerminator, false))
            continue;
        awaitingTerminator = endsPayload(*line);
        lines.append(*line);
    }
    return lines;
}

bool ReplyFraming::endsPayload(const QByteArray& line)
{
    const ReplyKind kind = BootloaderProtocol::kindOf(line);
    if (kind == ReplyKind::Version)
        twoLine = !line.endsWith("OK");
    if (kind == ReplyKind::Acknowledgement || line.endsWith("OK"))
        return false;
    // A line the host cannot read may be a spoiled payload whose "OK" follows;
    // taking that "OK" as an acknowledgement could count a refusal.
    return kind != ReplyKind::Ignored || twoLine;
}
