// The simulated bootloader's device: conversations of host bytes at given
// moments and the replies, times and flash image they must give, on a clock
// of the test's own.
#include "DeviceTimeline.h"

#include <QTest>

namespace {

// Nine bytes: count 04, address 0100, type 00, four data bytes and a checksum that brings the sum
// of all bytes to zero modulo 256. Record1 carries on at 0104, where these data end.
const QByteArray Record0 = QByteArray::fromHex("0401000012345678E7");
const QByteArray Record1 = QByteArray::fromHex("020104009ABCA3");
// Record1 with its checksum one too high, so that its framing is right and only the sum is wrong.
const QByteArray BadRecord1 = QByteArray::fromHex("020104009ABCA4");
// Starts at 0108, which leaves the four bytes 0104 to 0107 unwritten when Record1 is not sent.
const QByteArray Record2 = FlashImage::record(0x00, 0x0108, QByteArray::fromHex("CAFE"));
const QByteArray EndOfFile = QByteArray::fromHex("00000001FF");
// The bytes that replies are told apart by; noise on the way to the host
// must never be one of them.
const QByteArray Meaningful("\rOKNVF1");

// The timeline counts in nanoseconds and the tables below in milliseconds; a fraction below one
// nanosecond is cut off.
qint64 ms(double milliseconds)
{
    return qint64(milliseconds * 1'000'000);
}

struct Step {
    double atMs;
    QByteArray bytes;
};
using Steps = QList<Step>;

// Equality covers the moment as well as the value, so two runs match only if every byte also came
// at the same time.
struct HeardByte {
    qint64 atNs;
    char value;
    friend bool operator==(const HeardByte&, const HeardByte&) = default;
};

// Feeds the steps at their moments and runs the device up to untilMs; gives
// every byte that reached the host, with the moment it did.
QList<HeardByte> heardBytes(DeviceTimeline& timeline, const Steps& steps, double untilMs)
{
    QList<HeardByte> heard;
    // Goes from one event of the device to the next instead of straight to the end, because run()
    // returns bytes without their moments: each byte is stamped with the time passed to the call
    // that gave it. The last call is made at `until` itself, so what is due exactly then is
    // included.
    const auto runUntil = [&](qint64 until) {
        for (;;) {
            const qint64 now = std::min(timeline.nextEventNs(), until);
            for (char byte : timeline.run(now))
                heard.append({now, byte});
            if (now == until)
                return;
        }
    };
    // The device is brought up to a step's moment before it gets the step's bytes, so replies due
    // by then come out first. The steps must therefore be in order of time.
    for (const Step& step : steps) {
        runUntil(ms(step.atMs));
        timeline.receive(step.bytes, ms(step.atMs));
    }
    runUntil(ms(untilMs));
    return heard;
}

// The replies until the device has been quiet for a long while, each line
// with the moment in ms its last byte reached the host.
QStringList transcript(DeviceTimeline& timeline, const Steps& steps)
{
    QStringList lines;
    QByteArray line;
    // The minute after the last step lets queued work, silence gaps and erases finish. Bytes after
    // the last '\r' make no line and are left out.
    for (const HeardByte& byte : heardBytes(timeline, steps, (steps.isEmpty() ? 0 : steps.last().atMs) + 60000)) {
        line += byte.value;
        if (byte.value == '\r') {
            // Percent-encoding makes control bytes visible in the expected lists, '\r' as %0D and
            // 0x10 as %10. Fifteen digits keep the nanoseconds, as in "603.125004 OK%0D".
            lines << QString::number(double(byte.atNs) / 1e6, 'g', 15) + u' ' + QString::fromLatin1(line.toPercentEncoding());
            line.clear();
        }
    }
    return lines;
}

// The bytes of a reply line that could make it read as another reply.
QByteArray meaningfulOf(const QByteArray& line)
{
    QByteArray kept;
    for (char byte : line)
        if (Meaningful.contains(byte))
            kept += byte;
    return kept;
}

// Takes each byte of `part` at its first match in `whole`, from left to right. "OK" is found in
// "NOOK" at positions 1 and 3; an empty `part` is always found.
bool isSubsequence(const QByteArray& part, const QByteArray& whole)
{
    qsizetype at = 0;
    for (char byte : whole)
        if (at < part.size() && part[at] == byte)
            ++at;
    return at == part.size();
}

// Within a fifth of the expected share; exactly none when none is expected.
// Equal, or one byte changed or missing.
bool atMostOneByteApart(const QByteArray& heard, const QByteArray& sent)
{
    if (heard.size() == sent.size()) {
        int differing = 0;
        for (qsizetype at = 0; at < sent.size(); ++at)
            differing += heard[at] != sent[at] ? 1 : 0;
        return differing <= 1;
    }
    if (heard.size() != sent.size() - 1)
        return false;
    // One byte shorter: each byte of `sent` is left out in turn until the rest equals `heard`.
    // "NOK" passes for "NOOK", while "OK" has already failed on its length.
    for (qsizetype at = 0; at < sent.size(); ++at)
        if (sent.left(at) + sent.mid(at + 1) == heard)
            return true;
    return false;
}

bool nearShare(double measured, double expected)
{
    // For 2400 expected, 1920 to 2880 pass; for 0 expected the margin is 0 too.
    return qAbs(measured - expected) <= expected / 5;
}

// Undoes transcript(): the moment before the first space is dropped and the encoding reversed,
// which gives the bytes as the host heard them, for tests that do not care about time.
QByteArray replies(const QStringList& lines)
{
    QByteArray joined;
    for (const QString& line : lines)
        joined += QByteArray::fromPercentEncoding(line.section(u' ', 1).toLatin1());
    return joined;
}

} // namespace

// QTest carries the columns of a data table by their meta types. The declarations specialise a Qt
// template and so have to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Steps)
Q_DECLARE_METATYPE(DeviceOptions)

class BootloaderDeviceTest : public QObject {
    Q_OBJECT
private slots:
    void flashImage_data();
    void flashImage();
    void rewritingCountsOnlyChangedBytes();
    void conversation_data();
    void conversation();
    void timing_data();
    void timing();
    void jitterStaysWithinItsBound();
    void stopAndWaitHostGetsThroughALossyLine();
    void vanishesAfterTheGivenRecords();
    void injectedFaults_data();
    void injectedFaults();
    void slowRecords_data();
    void slowRecords();
    void replyBytesSpoiled_data();
    void replyBytesSpoiled();
    void strayBytesOnlyOnAnIdleLine_data();
    void strayBytesOnlyOnAnIdleLine();
    void restartOnEnd_data();
    void restartOnEnd();
    void adversaryRepeatsWithItsSeed();
};

void BootloaderDeviceTest::flashImage_data()
{
    QTest::addColumn<QByteArrayList>("records");
    QTest::addColumn<quint32>("lowest");
    QTest::addColumn<QByteArray>("contents");

    // Two ways to the same base: type 04 gives the upper 16 bits of the address, so 0001 means
    // 0x10000, and type 02 gives a segment that counts 16 times, so 1000 means 0x10000 as well.
    const QByteArray linear1 = FlashImage::record(0x04, 0, QByteArray::fromHex("0001"));
    const QByteArray segment1000 = FlashImage::record(0x02, 0, QByteArray::fromHex("1000"));
    const QByteArray atZero = FlashImage::record(0x00, 0x0000, QByteArray::fromHex("AA"));
    QTest::newRow("records in order") << QByteArrayList{Record0, Record1, EndOfFile} << 0x100u
                                      << QByteArray::fromHex("123456789ABC");
    // Record2 comes first, yet the contents start at the lowest address written. The gap from
    // 0x104 to 0x107 reads as FF, the value of erased flash.
    QTest::newRow("out of order, with a gap") << QByteArrayList{Record2, Record0} << 0x100u
                                              << QByteArray::fromHex("12345678FFFFFFFFCAFE");
    QTest::newRow("extended linear address") << QByteArrayList{linear1, atZero} << 0x10000u << QByteArray::fromHex("AA");
    QTest::newRow("extended segment address") << QByteArrayList{segment1000, atZero} << 0x10000u
                                              << QByteArray::fromHex("AA");
    // The byte at 0xFFFF and the one at 0x10000 are neighbours, so the contents join them without
    // a gap although they need different base addresses.
    QTest::newRow("across a page and a segment")
        << QByteArrayList{FlashImage::record(0x00, 0xFFFF, "\x11"), linear1, atZero} << 0xFFFFu << QByteArray::fromHex("11AA");
    QTest::newRow("start address changes nothing")
        << QByteArrayList{FlashImage::record(0x05, 0, QByteArray::fromHex("00000100")), Record1} << 0x104u
        << QByteArray::fromHex("9ABC");
    QTest::newRow("nothing after the end of file") << QByteArrayList{Record0, EndOfFile, Record1} << 0x100u
                                                   << QByteArray::fromHex("12345678");
    QTest::newRow("malformed record skipped") << QByteArrayList{Record0, BadRecord1} << 0x100u
                                              << QByteArray::fromHex("12345678");
    // The second record starts two bytes into the first: 5678 becomes ABCD, and EF is added behind
    // it at 0x104.
    QTest::newRow("later bytes win") << QByteArrayList{Record0, FlashImage::record(0x00, 0x0102, QByteArray::fromHex("ABCDEF"))}
                                     << 0x100u << QByteArray::fromHex("1234ABCDEF");
}

void BootloaderDeviceTest::flashImage()
{
    QFETCH(QByteArrayList, records);
    QFETCH(quint32, lowest);
    QFETCH(QByteArray, contents);

    const FlashImage image = FlashImage::ofRecords(records);
    QCOMPARE(image.lowestAddress(), lowest);
    QCOMPARE(image.contents().toHex(), contents.toHex());
    // Only an end record marks the image as ended; the rows without one must leave it open.
    QCOMPARE(image.ended(), records.contains(EndOfFile));
}

void BootloaderDeviceTest::rewritingCountsOnlyChangedBytes()
{
    FlashImage image;
    QCOMPARE(image.apply(Record0), 0);
    QCOMPARE(image.apply(Record0), 0);
    // 56 and 78 are already there, and AB goes to 0x104, which is still erased. Filling an erased
    // byte is no change, so the count stays 0.
    QCOMPARE(image.apply(FlashImage::record(0x00, 0x0102, QByteArray::fromHex("5678AB"))), 0);
    // 34 at 0x101 stays as it is and 56 at 0x102 becomes 00: one changed byte.
    QCOMPARE(image.apply(FlashImage::record(0x00, 0x0101, QByteArray::fromHex("3400"))), 1);
}

void BootloaderDeviceTest::conversation_data()
{
    QTest::addColumn<DeviceOptions>("options");
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("complete");

    const DeviceOptions plain;
    DeviceOptions active;
    active.startActive = true;
    DeviceOptions twoLine;
    twoLine.twoLineReplies = true;
    const QByteArray wholeImage = QByteArray::fromHex("12345678") + QByteArray::fromHex("9ABC");

    // The version reply has the byte 0x10 between the number and OK. With no record sent, the
    // image is empty and not complete.
    QTest::newRow("version") << plain << Steps{{0, "V\r"}} << QByteArray("V1.00\x10OK\r") << QByteArray() << false;
    QTest::newRow("whole upload") << plain << Steps{{0, "V\r"}, {10, "F1\r"}, {20, Record0}, {30, Record1}, {40, EndOfFile}}
                                  << QByteArray("V1.00\x10OK\rF1OK\rOK\rOK\rOK\r") << wholeImage << true;
    QTest::newRow("repeated record harmless") << plain << Steps{{0, "F1\r"}, {10, Record0}, {20, Record0}, {30, EndOfFile}}
                                              << QByteArray("F1OK\rOK\rOK\rOK\r") << QByteArray::fromHex("12345678")
                                              << true;
    // Complete means that the end record was taken, not that the image has no holes: the device
    // acknowledges Record2 and the end although 0x104 to 0x107 were never sent.
    QTest::newRow("missing record left erased")
        << plain << Steps{{0, "F1\r"}, {10, Record0}, {20, Record2}, {30, EndOfFile}} << QByteArray("F1OK\rOK\rOK\rOK\r")
        << QByteArray::fromHex("12345678FFFFFFFFCAFE") << true;
    QTest::newRow("bad checksum rejected") << plain << Steps{{0, "F1\r"}, {10, Record0}, {20, BadRecord1}, {30, Record1}}
                                           << QByteArray("F1OK\rOK\rNOOK\rOK\r") << wholeImage << false;
    QTest::newRow("unknown type rejected") << plain << Steps{{0, "F1\r"}, {10, FlashImage::record(0x06, 0, "ab")}}
                                           << QByteArray("F1OK\rNOOK\r") << QByteArray() << false;
    QTest::newRow("end of file with data rejected") << plain << Steps{{0, "F1\r"}, {10, FlashImage::record(0x01, 0, "a")}}
                                                    << QByteArray("F1OK\rNOOK\r") << QByteArray() << false;
    // The 10 ms between the pieces are shorter than the silence gap of 100 ms after which a
    // partial record is given up, so the pieces make one record.
    QTest::newRow("record in pieces") << plain << Steps{{0, "F1\r"}, {10, Record0.left(3)}, {20, Record0.mid(3)}}
                                      << QByteArray("F1OK\rOK\r") << QByteArray::fromHex("12345678") << false;
    // Only the count byte tells where the first record stops and the second begins.
    QTest::newRow("two records in one chunk") << plain << Steps{{0, "F1\r"}, {10, Record0 + Record1}}
                                              << QByteArray("F1OK\rOK\rOK\r") << wholeImage << false;
    // In programming mode the bytes of "F1\r" first look like the start of a record, whose count
    // would be 'F', or 70. The silence after them lets the device see the command, and it answers
    // as it did the first time.
    QTest::newRow("F1 again after a lost reply") << plain << Steps{{0, "F1\r"}, {500, "F1\r"}, {1000, Record0}}
                                                 << QByteArray("F1OK\rF1OK\rOK\r") << QByteArray::fromHex("12345678")
                                                 << false;
    QTest::newRow("broken record answered NO after the gap")
        << plain << Steps{{0, "F1\r"}, {10, Record1.left(4)}, {500, Record0}} << QByteArray("F1OK\rNOOK\rOK\r")
        << QByteArray::fromHex("12345678") << false;
    // The count still promises nine bytes and only eight come. The device waits for the ninth
    // until the gap has passed, answers NO and starts afresh, so the whole copy at 500 ms is
    // taken.
    QTest::newRow("lost byte: NO after the gap")
        << plain << Steps{{0, "F1\r"}, {10, Record0.left(5) + Record0.mid(6)}, {500, Record0}}
        << QByteArray("F1OK\rNOOK\rOK\r") << QByteArray::fromHex("12345678") << false;
    QTest::newRow("count byte too large: NO after the gap")
        << plain << Steps{{0, "F1\r"}, {10, "\x05" + Record0.mid(1)}, {500, Record0}} << QByteArray("F1OK\rNOOK\rOK\r")
        << QByteArray::fromHex("12345678") << false;
    // With count 3 the record ends after eight bytes, at 78, and fails its checksum: the first NO.
    // The left-over E7 is then read as the count of a new record, which the gap ends: the second
    // NO. The copy at 500 ms finds the framing in step again.
    QTest::newRow("count byte too small: NO for the short record, NO for the rest")
        << plain << Steps{{0, "F1\r"}, {10, "\x03" + Record0.mid(1)}, {500, Record0}}
        << QByteArray("F1OK\rNOOK\rNOOK\rOK\r") << QByteArray::fromHex("12345678") << false;
    // V ends the programming mode, so the F1 after it enters the mode anew and clears the image.
    // Record0's bytes are gone and only Record1's remain.
    QTest::newRow("new upload's V during records")
        << plain << Steps{{0, "F1\r"}, {10, Record0}, {20, "V\r"}, {500, "F1\r"}, {510, Record1}}
        << QByteArray("F1OK\rOK\rV1.00\x10OK\rF1OK\rOK\r") << QByteArray::fromHex("9ABC") << false;
    // The lone V is forgotten in the silence. Were it kept, the next line would read "VV\r"; the
    // single version reply shows that it was not.
    QTest::newRow("broken command line dropped") << plain << Steps{{0, "V"}, {500, "V\r"}} << QByteArray("V1.00\x10OK\r")
                                                 << QByteArray() << false;
    // With startActive the first bytes are read as a record; no F1 is needed.
    QTest::newRow("already active") << active << Steps{{0, Record0}, {10, EndOfFile}} << QByteArray("OK\rOK\r")
                                    << QByteArray::fromHex("12345678") << true;
    // Here the final OK is a line of its own in the replies to V, F1 and a refused record. A taken
    // record is still answered with a single line.
    QTest::newRow("two-line replies") << twoLine << Steps{{0, "V\r"}, {10, "F1\r"}, {20, BadRecord1}, {30, Record0}}
                                      << QByteArray("V1.00\x10\rOK\rF1\rOK\rNO\rOK\rOK\r")
                                      << QByteArray::fromHex("12345678") << false;
}

void BootloaderDeviceTest::conversation()
{
    QFETCH(DeviceOptions, options);
    QFETCH(Steps, steps);
    QFETCH(QByteArray, replies);
    QFETCH(QByteArray, image);
    QFETCH(bool, complete);

    DeviceTimeline timeline(options);
    // The fetched variable `replies` hides the helper of the same name, hence the leading `::`.
    QCOMPARE(::replies(transcript(timeline, steps)), replies);
    QCOMPARE(timeline.device().image().contents().toHex(), image.toHex());
    QCOMPARE(timeline.device().imageComplete(), complete);
}

void BootloaderDeviceTest::timing_data()
{
    QTest::addColumn<DeviceOptions>("options");
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<int>("lost");

    DeviceOptions slow;
    slow.startActive = true;
    slow.turnaroundNs = ms(600);
    // The copy arrives at 500 ms while the first is still being worked on. It waits until 600 ms
    // and then takes a full turnaround of its own, which gives 1200 ms.
    QTest::newRow("slow device answers both copies, in order")
        << slow << Steps{{0, Record0}, {500, Record0}} << QStringList{"600 OK%0D", "1200 OK%0D"} << 0;
    QTest::newRow("slow device: the next record waits behind the copy")
        << slow << Steps{{0, Record0}, {500, Record0}, {650, Record1}}
        << QStringList{"600 OK%0D", "1200 OK%0D", "1800 OK%0D"} << 0;
    // Four bytes of a record at 0 ms, 100 ms of silence before it is given up, then 600 ms of
    // turnaround: 700 ms.
    QTest::newRow("slow device answers a broken record after the gap and the turnaround")
        << slow << Steps{{0, Record0.left(4)}} << QStringList{"700 NOOK%0D"} << 0;

    DeviceOptions busy = slow;
    busy.loseInputWhileBusy = true;
    // The copy falls within the 600 ms of work, so all nine of its bytes are lost and only one
    // reply comes.
    QTest::newRow("busy device loses the copy") << busy << Steps{{0, Record0}, {500, Record0}}
                                                << QStringList{"600 OK%0D"} << int(Record0.size());
    DeviceOptions busyWire = busy;
    busyWire.byteNs = wireByteNs(38400);
    // The copy's first four bytes come while the reply is still going out.
    QTest::newRow("busy device loses the head of a copy: its tail is answered NO after the gap")
        << busyWire << Steps{{0, Record0}, {602, Record0}} << QStringList{"603.125004 OK%0D", "1305.645838 NOOK%0D"} << 4;

    DeviceOptions erasing;
    erasing.eraseNs = ms(500);
    // F1 is answered at once and the erase runs after the reply. A host that trusts the reply and
    // sends at 100 ms loses the whole record, since the device hears nothing until 500 ms.
    QTest::newRow("record sent while erasing is lost")
        << erasing << Steps{{0, "F1\r"}, {100, Record0}, {600, Record0}} << QStringList{"0 F1OK%0D", "600 OK%0D"}
        << int(Record0.size());
    // The end of the erase is exclusive: a record that arrives at exactly 500 ms is heard.
    QTest::newRow("record sent after the erase is taken")
        << erasing << Steps{{0, "F1\r"}, {500, Record0}} << QStringList{"0 F1OK%0D", "500 OK%0D"} << 0;
    // The second F1 waits for the silence gap and is answered at 700 ms. If it erased again, the
    // device would be deaf until 1200 ms and the record at 800 ms would be lost.
    QTest::newRow("only entering programming mode erases")
        << erasing << Steps{{0, "F1\r"}, {600, "F1\r"}, {800, Record0}}
        << QStringList{"0 F1OK%0D", "700 F1OK%0D", "800 OK%0D"} << 0;
    DeviceOptions slowErasing = erasing;
    slowErasing.turnaroundNs = ms(300);
    // V is done at 300 ms and the first F1 at 600 ms, and the erase lasts until 1100 ms. The
    // second F1 was queued at 200 ms, before the erase, so it is kept. Its silence gap counts from
    // 1100 ms, and with the turnaround its reply comes at 1500 ms.
    QTest::newRow("input queued before the erase survives it")
        << slowErasing << Steps{{0, "V\r"}, {100, "F1\r"}, {200, "F1\r"}, {1500, Record0}}
        << QStringList{"300 V1.00%10OK%0D", "600 F1OK%0D", "1500 F1OK%0D", "1800 OK%0D"} << 0;

    DeviceOptions wire;
    wire.startActive = true;
    wire.byteNs = wireByteNs(38400);
    // Nine bytes in, three out, 260.417 us each: the wire's 260.4166...
    // rounded up, never down, so that the device is never faster than a line.
    QTest::newRow("every byte takes its time on the wire") << wire << Steps{{0, Record0}} << QStringList{"3.125004 OK%0D"}
                                                           << 0;
    DeviceOptions split;
    split.startActive = true;
    split.replyByteGapNs = ms(3);
    // O goes out at 0 ms, K at 3 ms and '\r' at 6 ms; the transcript shows the moment of the last
    // one.
    QTest::newRow("reply in single bytes") << split << Steps{{0, Record0}} << QStringList{"6 OK%0D"} << 0;
}

void BootloaderDeviceTest::timing()
{
    QFETCH(DeviceOptions, options);
    QFETCH(Steps, steps);
    QFETCH(QStringList, replies);
    QFETCH(int, lost);

    DeviceTimeline timeline(options);
    QCOMPARE(transcript(timeline, steps), replies);
    // Each row expects losses from one cause at most, so the sum is enough to check that no other
    // bytes went astray.
    QCOMPARE(timeline.stats().lostWhileBusy + timeline.stats().lostWhileErasing, lost);
}

void BootloaderDeviceTest::jitterStaysWithinItsBound()
{
    DeviceOptions options;
    options.startActive = true;
    options.turnaroundNs = ms(100);
    options.jitterNs = ms(50);
    QSet<QString> turnarounds;
    for (quint32 seed = 1; seed <= 20; ++seed) {
        options.seed = seed;
        DeviceTimeline timeline(options);
        const QStringList lines = transcript(timeline, {{0, Record0}});
        QCOMPARE(lines.size(), 1);
        const double at = lines[0].section(u' ', 0, 0).toDouble();
        // Jitter only lengthens the turnaround: 100 ms is the least and 100 + 50 ms the most.
        QVERIFY2(at >= 100 && at <= 150, qPrintable(lines[0]));
        turnarounds.insert(lines[0]);
    }
    // A jitter that was always the same would pass the bounds above. More than ten different times
    // out of twenty seeds show that it varies.
    QVERIFY(turnarounds.size() > 10);
}

// A host that sends each record, waits for its reply or 500 ms, and sends it
// again unless it was acknowledged, through a line that loses and garbles
// bytes: the framing must find its step again every time.
void BootloaderDeviceTest::stopAndWaitHostGetsThroughALossyLine()
{
    DeviceOptions options;
    options.startActive = true;
    options.loseByteRate = 0.03;
    options.garbleByteRate = 0.03;
    options.seed = 11;
    DeviceTimeline timeline(options);
    QByteArrayList records;
    QByteArray expected;
    // Sixty records of four digits each, "1000" to "1059", at adjoining addresses. Every record
    // has its own data, so one that is skipped or written in the wrong place shows in the
    // contents.
    for (int i = 0; i < 60; ++i) {
        const QByteArray data = QByteArray::number(1000 + i);
        records << FlashImage::record(0x00, quint16(0x100 + 4 * i), data);
        expected += data;
    }
    records << EndOfFile;

    qint64 now = 0;
    int next = 0;
    // The limit of 600 simulated seconds ends the loop if the host and the device never get into
    // step; the comparison of `next` below then fails.
    while (next < records.size() && now < ms(600000)) {
        timeline.receive(records[next], now);
        QByteArray reply;
        const qint64 deadline = now + ms(500);
        // "NOOK\r" ends in "OK\r" too, so a refusal also ends the wait and the record is sent
        // again at once. The 500 ms are longer than the device's silence gap, which gives it time
        // to answer a broken record.
        while (!reply.endsWith("OK\r") && now < deadline) {
            now = std::min(timeline.nextEventNs(), deadline);
            reply += timeline.run(now);
        }
        // The whole reply has to match. Accepting the ending alone would count "NOOK\r" as an
        // acknowledgement and skip a record that was not written.
        if (reply == "OK\r")
            ++next;
    }
    QCOMPARE(next, records.size());
    QCOMPARE(timeline.device().image().contents(), expected);
    // These checks keep the test from passing on a clean line: with this seed, bytes must really
    // have been lost and garbled and broken records refused.
    QVERIFY(timeline.stats().bytesLost > 0);
    QVERIFY(timeline.stats().bytesGarbled > 0);
    QVERIFY(timeline.device().stats().brokenAnsweredNo > 0);
}

void BootloaderDeviceTest::vanishesAfterTheGivenRecords()
{
    DeviceOptions options;
    options.vanishAfterRecords = 1;
    DeviceTimeline timeline(options);
    // Both records arrive in one chunk. The first is written, but the device is gone before it
    // answers, so the only line is the reply to F1, and the second record never reaches the image.
    const QStringList lines = transcript(timeline, {{0, "F1\r"}, {10, Record0 + Record1}});
    QCOMPARE(lines, QStringList{"0 F1OK%0D"});
    QVERIFY(timeline.device().shouldVanish());
    QCOMPARE(timeline.device().image().contents(), QByteArray::fromHex("12345678"));
}

void BootloaderDeviceTest::injectedFaults_data()
{
    QTest::addColumn<DeviceOptions>("options");
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<int>("rejectedOnPurpose");
    QTest::addColumn<int>("corrupted");
    QTest::addColumn<QByteArray>("image");

    DeviceOptions options;
    options.startActive = true;
    const Steps twoRecords{{0, Record0 + Record1}};
    // Only the reply is dropped: the records are written all the same, which is why the image is
    // whole though the host hears nothing.
    DeviceOptions drop = options;
    drop.dropReplyRate = 1;
    QTest::newRow("every reply dropped") << drop << twoRecords << QByteArray() << 0 << 0
                                         << QByteArray::fromHex("123456789ABC");
    DeviceOptions reject = options;
    reject.rejectRate = 1;
    QTest::newRow("every record rejected") << reject << twoRecords << QByteArray("NOOK\rNOOK\r") << 2 << 0
                                           << QByteArray();
    // A garbled record fails on its own checksum, so it counts as corrupted and not as rejected on
    // purpose. The replies look the same as in the row before; only the counters tell the two
    // apart.
    DeviceOptions corrupt = options;
    corrupt.corruptRate = 1;
    QTest::newRow("every record garbled") << corrupt << twoRecords << QByteArray("NOOK\rNOOK\r") << 0 << 2
                                          << QByteArray();
    // Records are counted from 0, so 1 means the second one. Its first two copies are refused and
    // the third is taken; the copy of Record0 sent in between is accepted as usual.
    DeviceOptions rejectCopies = options;
    rejectCopies.rejectRecord = 1;
    rejectCopies.rejectCopies = 2;
    QTest::newRow("first two copies of the second record rejected")
        << rejectCopies << Steps{{0, Record0}, {10, Record1}, {20, Record1}, {30, Record0}, {40, Record1}}
        << QByteArray("OK\rNOOK\rNOOK\rOK\rOK\r") << 2 << 0 << QByteArray::fromHex("123456789ABC");
}

void BootloaderDeviceTest::injectedFaults()
{
    QFETCH(DeviceOptions, options);
    QFETCH(Steps, steps);
    QFETCH(QByteArray, replies);
    QFETCH(int, rejectedOnPurpose);
    QFETCH(int, corrupted);
    QFETCH(QByteArray, image);

    DeviceTimeline timeline(options);
    QCOMPARE(::replies(transcript(timeline, steps)), replies);
    QCOMPARE(timeline.device().image().contents().toHex(), image.toHex());
    QCOMPARE(timeline.device().stats().rejectsInjected, rejectedOnPurpose);
    QCOMPARE(timeline.device().stats().recordsCorrupted, corrupted);
}

void BootloaderDeviceTest::slowRecords_data()
{
    QTest::addColumn<DeviceOptions>("options");
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<int>("slowErases");

    DeviceOptions quick;
    quick.startActive = true;
    quick.turnaroundNs = ms(10);
    DeviceOptions erasing = quick;
    erasing.sectorEraseNs = ms(100);
    DeviceOptions smallSectors = erasing;
    smallSectors.sectorBytes = 16;
    DeviceOptions erasingFromIdle = erasing;
    erasingFromIdle.startActive = false;
    DeviceOptions erasingFirstRejected = erasing;
    erasingFirstRejected.rejectRecord = 0;
    erasingFirstRejected.rejectCopies = 1;
    DeviceOptions copiesSlow = quick;
    copiesSlow.slowDuplicateNs = ms(300);
    DeviceOptions copiesSlowFirstRejected = copiesSlow;
    copiesSlowFirstRejected.rejectRecord = 0;
    copiesSlowFirstRejected.rejectCopies = 1;
    DeviceOptions bothSlow = erasingFirstRejected;
    bothSlow.slowDuplicateNs = ms(300);

    // 10 ms of turnaround plus 100 ms of erase for the first record. Record1 falls into the same
    // sector and takes 10 ms only.
    QTest::newRow("first write into a sector waits for its erase")
        << erasing << Steps{{0, Record0}, {500, Record1}} << QStringList{"110 OK%0D", "510 OK%0D"} << 1;
    // Sectors of 16 bytes: Record0 opens 0x100 to 0x10F. The record at 0x10E has four bytes and
    // reaches 0x111, so it waits for the sector at 0x110. The last one stays within the first
    // sector and does not wait.
    QTest::newRow("a record reaching into the next sector waits again")
        << smallSectors << Steps{{0, Record0}, {500, FlashImage::record(0x00, 0x010E, "ABCD")}, {1000, FlashImage::record(0x00, 0x0108, "xy")}}
        << QStringList{"110 OK%0D", "610 OK%0D", "1010 OK%0D"} << 2;
    // Offset 0x100 now means 0x10100, so sectors have to be told apart by the full address. The
    // address record itself writes nothing and waits for no erase.
    QTest::newRow("an extended address moves the same offset into an unwritten sector")
        << erasing
        << Steps{{0, Record0}, {500, FlashImage::record(0x04, 0, QByteArray::fromHex("0001"))}, {1000, FlashImage::record(0x00, 0x0100, "AB")}}
        << QStringList{"110 OK%0D", "510 OK%0D", "1110 OK%0D"} << 2;
    // The refused copy is answered after 10 ms. The erase is still due when the next copy is
    // really written, which then takes 110 ms.
    QTest::newRow("a rejected record erases nothing")
        << erasingFirstRejected << Steps{{0, Record0}, {500, Record0}} << QStringList{"10 NOOK%0D", "610 OK%0D"} << 1;
    // V in programming mode is obeyed after the silence gap.
    QTest::newRow("entering programming mode again forgets the written sectors")
        << erasingFromIdle << Steps{{0, "F1\r"}, {100, Record0}, {1000, "V\r"}, {1200, "F1\r"}, {1300, Record0}}
        << QStringList{"10 F1OK%0D", "210 OK%0D", "1110 V1.00%10OK%0D", "1210 F1OK%0D", "1410 OK%0D"} << 2;
    // The copy at 100 ms takes 300 ms on top of the turnaround and is answered at 410 ms.
    QTest::newRow("a copy waits longer, a new record does not")
        << copiesSlow << Steps{{0, Record0}, {100, Record0}, {1000, Record1}}
        << QStringList{"10 OK%0D", "410 OK%0D", "1010 OK%0D"} << 0;
    // Record1 arrives at 200 ms but is started only when the copy is done at 410 ms, hence 420 ms.
    QTest::newRow("the next record queues behind a slow copy")
        << copiesSlow << Steps{{0, Record0}, {100, Record0}, {200, Record1}}
        << QStringList{"10 OK%0D", "410 OK%0D", "420 OK%0D"} << 0;
    // What makes a copy is that the record was seen before, not that it was written: the first one
    // was refused, and the second is slow nevertheless.
    QTest::newRow("a copy of a rejected record waits longer too")
        << copiesSlowFirstRejected << Steps{{0, Record0}, {100, Record0}} << QStringList{"10 NOOK%0D", "410 OK%0D"} << 0;
    QTest::newRow("a malformed repeat is no copy")
        << copiesSlow << Steps{{0, BadRecord1}, {100, BadRecord1}} << QStringList{"10 NOOK%0D", "110 NOOK%0D"} << 0;
    // 100 ms of arrival, 10 ms of turnaround, 100 ms of erase and 300 ms for the copy add up to
    // 510 ms.
    QTest::newRow("a copy that erases waits for both")
        << bothSlow << Steps{{0, Record0}, {100, Record0}} << QStringList{"10 NOOK%0D", "510 OK%0D"} << 1;
}

void BootloaderDeviceTest::slowRecords()
{
    QFETCH(DeviceOptions, options);
    QFETCH(Steps, steps);
    QFETCH(QStringList, replies);
    QFETCH(int, slowErases);

    DeviceTimeline timeline(options);
    QCOMPARE(transcript(timeline, steps), replies);
    QCOMPARE(timeline.device().stats().slowSectorErases, slowErases);
}

void BootloaderDeviceTest::replyBytesSpoiled_data()
{
    QTest::addColumn<bool>("twoLine");
    QTest::addColumn<double>("loseRate");
    QTest::addColumn<double>("garbleRate");

    QTest::newRow("lost") << false << 0.25 << 0.0;
    QTest::newRow("garbled") << false << 0.0 << 0.25;
    QTest::newRow("lost and garbled") << false << 0.2 << 0.2;
    QTest::newRow("lost and garbled, two-line replies") << true << 0.2 << 0.2;
}

// Every kind of reply, many times over, heard once from a clean device and
// once through the spoiling line, line by line.
void BootloaderDeviceTest::replyBytesSpoiled()
{
    QFETCH(bool, twoLine);
    QFETCH(double, loseRate);
    QFETCH(double, garbleRate);

    Steps steps;
    // From the second round on, V comes in programming mode and is obeyed only after 100 ms of
    // silence. The 150 ms before F1 leave room for that, and the 130 ms after the last record keep
    // V apart from it.
    for (int round = 0; round < 150; ++round) {
        const double at = round * 300.0;
        steps << Step{at, "V\r"} << Step{at + 150, "F1\r"} << Step{at + 160, Record0} << Step{at + 170, BadRecord1};
    }
    DeviceOptions options;
    options.twoLineReplies = twoLine;
    // The clean device gets the same steps and options before the rates are set, so its replies
    // are what the spoiled line was given to carry.
    DeviceTimeline clean(options);
    const QByteArrayList sent = replies(transcript(clean, steps)).split('\r');
    options.loseReplyByteRate = loseRate;
    options.garbleReplyByteRate = garbleRate;
    DeviceTimeline spoiled(options);
    const QByteArrayList heard = replies(transcript(spoiled, steps)).split('\r');

    // Replies are split at '\r', so equal numbers show that no line end was lost or made up.
    // Without this the comparison by index below would set unrelated replies side by side.
    QCOMPARE(heard.size(), sent.size());
    qsizetype sentTotal = 0;
    qsizetype heardTotal = 0;
    int changed = 0;
    for (qsizetype i = 0; i < sent.size(); ++i) {
        const QByteArray why = sent[i].toPercentEncoding() + " heard as " + heard[i].toPercentEncoding();
        // Noise may take a meaningful byte away but never add one: "NOOK" may be heard with its N
        // changed into something meaningless, but "OK" must not gain an N.
        QVERIFY2(isSubsequence(meaningfulOf(heard[i]), meaningfulOf(sent[i])), why.constData());
        // One byte a reply at most: two lost from "NOOK\r" would make "OK\r".
        QVERIFY2(atMostOneByteApart(heard[i], sent[i]), why.constData());
        if (garbleRate == 0)
            QVERIFY2(isSubsequence(heard[i], sent[i]), why.constData());
        // Only without losses do the positions in both lines correspond, so only then can changed
        // bytes be counted and set against the device's own counter.
        if (loseRate == 0) {
            QCOMPARE(heard[i].size(), sent[i].size());
            for (qsizetype at = 0; at < sent[i].size(); ++at)
                changed += heard[i][at] != sent[i][at] ? 1 : 0;
        }
        sentTotal += sent[i].size();
        heardTotal += heard[i].size();
    }
    const LineStats& stats = spoiled.stats();
    // Garbling keeps the length, so the whole difference in length has to come from lost bytes.
    QCOMPARE(sentTotal - heardTotal, qsizetype(stats.replyBytesLost));
    if (loseRate == 0)
        QCOMPARE(changed, stats.replyBytesGarbled);
    // Each kind of damage must occur when its rate is set and must stay away when it is zero.
    QCOMPARE(stats.replyBytesLost > 0, loseRate > 0);
    QCOMPARE(stats.replyBytesGarbled > 0, garbleRate > 0);
}

void BootloaderDeviceTest::strayBytesOnlyOnAnIdleLine_data()
{
    QTest::addColumn<double>("meanMs");

    QTest::newRow("one every 5 ms") << 5.0;
    QTest::newRow("one every 40 ms") << 40.0;
}

// Each second a record, and a second one that waits in the input queue
// while the device works on the first: 400 ms of work, 600 ms idle.
void BootloaderDeviceTest::strayBytesOnlyOnAnIdleLine()
{
    QFETCH(double, meanMs);

    constexpr int Seconds = 20;
    DeviceOptions options;
    options.startActive = true;
    // The first record is worked on from 0 to 200 ms and the second, queued at 100 ms, from 200 to
    // 400 ms. That leaves the line idle for the remaining 600 ms of each second.
    options.turnaroundNs = ms(200);
    options.strayMeanNs = ms(meanMs);
    Steps steps;
    for (int second = 0; second < Seconds; ++second) {
        steps << Step{second * 1000.0, FlashImage::record(0x00, quint16(8 * second), "abcd")}
              << Step{second * 1000.0 + 100, FlashImage::record(0x00, quint16(8 * second + 4), "efgh")};
    }
    DeviceTimeline timeline(options);
    QByteArray replies;
    QList<qint64> strayTimes;
    // Stops at the last whole second. transcript() would go on for another minute, and the stray
    // bytes of that idle time would upset the expected count.
    for (const HeardByte& byte : heardBytes(timeline, steps, Seconds * 1000.0)) {
        // A stray byte that was one of these three would land among the replies and break their
        // comparison below; the other meaningful bytes are caught by the check that follows.
        if (QByteArray("OK\r").contains(byte.value)) {
            replies += byte.value;
            continue;
        }
        QVERIFY2(!Meaningful.contains(byte.value), qPrintable(QString::number(quint8(byte.value), 16)));
        const qint64 intoSecond = byte.atNs % ms(1000);
        // Exactly 0 is allowed because heardBytes() runs the device up to a step's moment before
        // it hands over the record: the line is still idle then.
        QVERIFY2(intoSecond == 0 || intoSecond > ms(400), qPrintable(QString::number(double(byte.atNs) / 1e6)));
        // One at a time, each at its own moment: the scripted clock was woken for it.
        QVERIFY(strayTimes.isEmpty() || byte.atNs > strayTimes.last());
        strayTimes << byte.atNs;
    }
    QCOMPARE(replies, QByteArray("OK\r").repeated(2 * Seconds));
    QCOMPARE(timeline.stats().strayBytes, strayTimes.size());
    // 20 seconds with 600 ms idle each make 12000 ms, so 2400 bytes are expected at one every 5 ms
    // and 300 at one every 40 ms.
    const double expected = Seconds * 600 / meanMs;
    QVERIFY2(nearShare(double(strayTimes.size()), expected), qPrintable(QString::number(strayTimes.size())));
}

void BootloaderDeviceTest::restartOnEnd_data()
{
    QTest::addColumn<DeviceOptions>("options");
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("ignored");

    DeviceOptions restarting;
    restarting.restartOnEnd = true;
    DeviceOptions activeRestarting = restarting;
    activeRestarting.startActive = true;
    // The end record with its checksum one too low, so it must not count as the end of the upload.
    const QByteArray brokenEnd = QByteArray::fromHex("00000001FE");

    // After the end record the device takes no notice of its input: two bytes of "V\r", three of
    // "F1\r" and seven of Record1 make the 12 ignored.
    QTest::newRow("no reply to the end record, nor to commands and records after it")
        << restarting << Steps{{0, "F1\r"}, {10, Record0}, {20, EndOfFile}, {500, "V\r"}, {1000, "F1\r"}, {1500, Record1}}
        << QByteArray("F1OK\rOK\r") << QByteArray::fromHex("12345678") << 12;
    // The broken end is refused and the device stays in the bootloader, so the proper one 10 ms
    // later is still taken. Only the two bytes of "V\r" come after that.
    QTest::newRow("a malformed end record is answered, and the bootloader stays")
        << restarting << Steps{{0, "F1\r"}, {10, Record0}, {20, brokenEnd}, {30, EndOfFile}, {500, "V\r"}}
        << QByteArray("F1OK\rOK\rNOOK\r") << QByteArray::fromHex("12345678") << 2;
    // The restart takes effect within a chunk: the five bytes of the second end record are
    // ignored, and so are the three of "F1\r", which makes 8.
    QTest::newRow("already active, a copy of the end record in the same chunk")
        << activeRestarting << Steps{{0, Record0}, {10, EndOfFile + EndOfFile}, {500, "F1\r"}}
        << QByteArray("OK\r") << QByteArray::fromHex("12345678") << 8;
}

void BootloaderDeviceTest::restartOnEnd()
{
    QFETCH(DeviceOptions, options);
    QFETCH(Steps, steps);
    QFETCH(QByteArray, replies);
    QFETCH(QByteArray, image);
    QFETCH(int, ignored);

    DeviceTimeline timeline(options);
    QCOMPARE(::replies(transcript(timeline, steps)), replies);
    // The restart must leave the image and its completeness readable, although the host never got
    // a reply to the end record.
    QVERIFY(timeline.device().imageComplete());
    QCOMPARE(timeline.device().image().contents().toHex(), image.toHex());
    // Exactly one, also in the row with two end records: the copy must not start a second restart.
    QCOMPARE(timeline.device().stats().restartsOnEnd, 1);
    QCOMPARE(timeline.device().stats().ignoredAfterRestart, ignored);
}

// Every new fault at once: the same seed gives the same bytes at the same
// moments, another seed other ones.
void BootloaderDeviceTest::adversaryRepeatsWithItsSeed()
{
    DeviceOptions options;
    options.startActive = true;
    options.turnaroundNs = ms(5);
    options.sectorEraseNs = ms(20);
    options.sectorBytes = 16;
    options.slowDuplicateNs = ms(30);
    options.loseReplyByteRate = 0.1;
    options.garbleReplyByteRate = 0.1;
    options.strayMeanNs = ms(7);
    options.restartOnEnd = true;
    Steps steps;
    // Halving i sends each record twice in a row, so that slow copies occur. The fifteen different
    // records fill 60 bytes, which touch four sectors of 16 bytes and so bring several erases.
    for (int i = 0; i < 30; ++i)
        steps << Step{i * 100.0, FlashImage::record(0x00, quint16(4 * (i / 2)), QByteArray::number(1000 + i / 2))};
    steps << Step{3000, EndOfFile};
    // Each call builds a new timeline, so no state carries over from the run before and the seed
    // is the only thing that differs.
    const auto heardWithSeed = [&](quint32 seed) {
        options.seed = seed;
        DeviceTimeline timeline(options);
        return heardBytes(timeline, steps, 4000);
    };

    const QList<HeardByte> first = heardWithSeed(5);
    QVERIFY(first == heardWithSeed(5));
    // Guards against a seed that is ignored, with which the check above would pass just as well.
    QVERIFY(first != heardWithSeed(6));
}

// Runs without a GUI application, so no display is needed. The moc file is included because the
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(BootloaderDeviceTest)
#include "tst_bootloaderdevice.moc"
