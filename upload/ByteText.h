// Bytes from or for a device, shown to a person: printable ASCII as it is,
// anything else as \xNN, and the carriage return as \r.
#pragma once

#include <QByteArray>
#include <QString>

inline QString byteText(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = quint8(c);
        if (byte == '\r')
            text += QStringLiteral("\\r");
        else if (byte >= 0x20 && byte < 0x7F && byte != '\\')
            text += QChar(byte);
        else
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QChar('0'));
    }
    return text;
}
