// Turns what a port received into reply lines. A line is released only once
// "OK\r" has arrived somewhere in the text, and every released line is given
// at once, in order: one line per receive event would leave the rest waiting
// for bytes that may never come. Some devices answer in two lines, a payload
// line and then "OK" ("F1\rOK\r", "NO\rOK\r"); that "OK" ends the payload and
// is dropped here, so that it is never taken for an acknowledgement.
#pragma once

#include <QByteArrayList>

class ReplyFraming {
public:
    // Takes every released line off the front of `received`.
    QByteArrayList take(QByteArray& received);

    // Learnt from the version reply: "V1.00\x10OK" is one line, "V1.00\x10"
    // followed by "OK" is two.
    bool twoLineReplies() const { return twoLine; }

private:
    bool endsPayload(const QByteArray& line);

    bool twoLine = false;
    // The line before was a payload that did not end in "OK" itself.
    bool awaitingTerminator = false;
};
