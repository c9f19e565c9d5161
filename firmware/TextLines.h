// TextLines: a text's bytes in one buffer, with where each of its lines ends
// beside it. A firmware file of a quarter of a million lines is then a few
// allocations, not a string per line; copies share the buffer.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QList>

class TextLines {
public:
    TextLines() = default;

    // Lines end at CR, LF or CR LF; a break at the very end adds no line, and
    // the first zero byte ends the text. No line is trimmed.
    static TextLines split(QByteArray text);
    // The given lines as they are, whatever bytes they hold.
    static TextLines fromList(const QByteArrayList& lines);

    qsizetype size() const { return ends.size(); }
    bool isEmpty() const { return ends.isEmpty(); }
    // Valid as long as this object or a copy of it lives.
    QByteArrayView at(qsizetype index) const;
    // Where the line begins in the text.
    qsizetype position(qsizetype index) const;
    QByteArrayList toList() const;

private:
    QByteArray text;
    // Each line ends where its break begins; the next one begins after the
    // break, which the text itself tells apart (CR LF or one character).
    QList<qsizetype> ends;
};
