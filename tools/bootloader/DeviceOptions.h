// What the simulated bootloader is told to be: its replies, its timing and
// the faults it injects; and what it counts while it runs.
//
// Faults on the reply side stay within what a host can be asked to survive:
// a carriage return is never lost, never made and never garbled, a reply
// loses or changes one byte at most, and a garbled reply byte or a stray
// byte is none of '\r', 'O', 'K', 'N', 'V', 'F', '1', so that a spoiled
// reply never reads as another valid one.
#pragma once

#include <QByteArray>

struct DeviceOptions {
    QByteArray version = "1.00";
    // Send the payload line and "OK\r" as two lines, as some devices do.
    bool twoLineReplies = false;
    // Start in programming mode, as a bootloader that is already active.
    bool startActive = false;

    // Shares, from 0 to 1, of faults to inject per reply or per record.
    double dropReplyRate = 0;
    double rejectRate = 0;
    double corruptRate = 0;
    // Answer NO to the first rejectCopies receptions of the record that came
    // rejectRecord-th (0 = the first) since programming mode began; -1: none.
    int rejectRecord = -1;
    int rejectCopies = 0;
    // Vanish once this many records were stored (0: never).
    int vanishAfterRecords = 0;
    // Hang once this many records were stored (0: never): the line stays
    // open, and nothing is read or answered from then on.
    int hangAfterRecords = 0;
    // On the end-of-file record, store it but send no reply and leave the
    // bootloader: all later input is ignored, as by a running application.
    bool restartOnEnd = false;
    // With restartOnEnd: this long after the application started, another
    // board takes its place on the line, in its bootloader with its flash
    // empty, as on a fixed cable at a production station (0: never).
    qint64 newBoardAfterNs = 0;

    // Time to work on each message before its reply goes out, plus a random
    // extra of up to jitterNs.
    qint64 turnaroundNs = 0;
    qint64 jitterNs = 0;
    // Extra work before the reply to a data record that writes into a flash
    // sector of sectorBytes not written since programming mode began (its
    // erase), and before the reply to a well-formed record received before.
    qint64 sectorEraseNs = 0;
    int sectorBytes = 1024;
    qint64 slowDuplicateNs = 0;
    // Bytes that arrive while the device works are lost instead of waiting
    // in its input queue (a polled receiver).
    bool loseInputWhileBusy = false;
    // Erasing after entering programming mode; input is lost meanwhile.
    qint64 eraseNs = 0;
    // Time one byte takes on the wire (0: none) and the silence between two
    // reply bytes.
    qint64 byteNs = 0;
    qint64 replyByteGapNs = 0;
    // Shares, from 0 to 1, of received bytes lost or garbled on the line.
    double loseByteRate = 0;
    double garbleByteRate = 0;
    // Shares, from 0 to 1, of reply bytes other than '\r' lost or garbled on
    // the line on their way to the host.
    double loseReplyByteRate = 0;
    double garbleReplyByteRate = 0;
    // Mean time between stray bytes sent while the device has nothing to
    // send and no work, at exponentially distributed moments (0: none).
    qint64 strayMeanNs = 0;

    quint32 seed = 1;
};

// Ten bits a byte on an 8N1 line, rounded up: never faster than the wire.
constexpr qint64 wireByteNs(qint64 baud)
{
    return baud > 0 ? (10'000'000'000 + baud - 1) / baud : 0;
}

struct DeviceStats {
    int recordsStored = 0;   // accepted for the first time
    int recordsRepeated = 0; // accepted again (a copy of a stored record)
    int copiesReceived = 0;  // well-formed receptions of a record seen before
    int recordsRejected = 0; // answered NO, whatever the reason
    int recordsMalformed = 0; // framed, but failing the record checks
    int rejectsInjected = 0; // answered NO on purpose
    int recordsCorrupted = 0;
    int brokenAnsweredNo = 0; // unfinished record ended by the silence gap
    int inputDiscarded = 0;   // unfinished command line ended by the gap
    int repliesDropped = 0;
    int bytesOverwritten = 0; // flash bytes that a record changed again
    int imagesCompleted = 0;
    int slowSectorErases = 0; // replies held back by --sector-erase
    int restartsOnEnd = 0;
    int ignoredAfterRestart = 0; // input bytes after leaving the bootloader
};

struct LineStats {
    int bytesLost = 0;
    int bytesGarbled = 0;
    int lostWhileBusy = 0;
    int lostWhileErasing = 0;
    int replyBytesLost = 0;
    int replyBytesGarbled = 0;
    int strayBytes = 0;
};
