// Texts from files and devices are shown whole only up to a length a person
// can read; beyond it they are cut with an ellipsis, so that an absurd file
// (a 64 MiB line) cannot hold the window in text layout for minutes. The
// data itself is always kept whole.
#pragma once

#include <QString>

inline constexpr qsizetype LongestShownText = 1024;

inline QString ShownText(const QString& Text)
{
    if (Text.size() <= LongestShownText)
        return Text;
    return Text.left(LongestShownText) + QChar(0x2026);
}

// A byte string shown one character per byte.
inline QString ShownText(const QByteArray& Bytes)
{
    return ShownText(QString::fromLatin1(Bytes.left(LongestShownText + 1)));
}
