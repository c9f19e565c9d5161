// The host's side of the conversation on a clock of the test's own: which
// reply lines the exchange releases, and what each means for the command or
// record outstanding when copies of it and of earlier items may be unanswered.
#include "protocol/HostExchange.h"

#include <QTest>

using Item = HostExchange::Item;
using Verdict = HostExchange::Verdict;

namespace {

// Verdicts become words so that a whole conversation can be compared as a list of strings. The
// switch has no default, which lets a compiler warn about an enumerator that was forgotten;
// Foreign leaves it by break to reach the final return.
QString nameOf(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Taken:
        return QStringLiteral("taken");
    case Verdict::Refused:
        return QStringLiteral("refused");
    case Verdict::Ambiguous:
        return QStringLiteral("ambiguous");
    case Verdict::Waiting:
        return QStringLiteral("waiting");
    case Verdict::Stale:
        return QStringLiteral("stale");
    case Verdict::Foreign:
        break;
    }
    return QStringLiteral("foreign");
}

// Steps: "@N" sets the clock to N ms; "V", "F1" and "R" make a new item
// outstanding and send its first copy; "copy" sends another, "silence" one
// because the device stayed silent, "doubt" one because a reply may be a
// late copy's; "read" is a
// read of the port that finds nothing new; "settle" reads too, and asks what
// the copies came to by then; anything else is text a read brings, whose
// lines are all taken. Gives "line:verdict" per line, "settle:verdict".
QStringList run(HostExchange& exchange, const QStringList& steps)
{
    QStringList seen;
    qint64 now = 0;
    QByteArray received;
    for (const QString& step : steps) {
        if (step.startsWith(u'@')) {
            now = step.mid(1).toLongLong();
        } else if (step == u"V" || step == u"F1" || step == u"R") {
            exchange.begin(step == u"V" ? Item::VersionQuery : step == u"F1" ? Item::ProgrammingMode : Item::Record);
            exchange.sent(now);
        } else if (step == u"copy") {
            exchange.sent(now);
        } else if (step == u"doubt") {
            exchange.sent(now, true);
        } else if (step == u"silence") {
            exchange.silenceOutlasted();
            exchange.sent(now);
        } else if (step == u"read") {
            exchange.received(received, now);
        } else if (step == u"settle") {
            exchange.received(received, now);
            seen << QStringLiteral("settle:") + nameOf(exchange.settle(now));
        } else {
            received += step.toLatin1();
            exchange.received(received, now);
            while (const std::optional<HostExchange::Reply> reply = exchange.nextReply())
                seen << QString::fromLatin1(reply->line) + u':' + nameOf(reply->verdict);
        }
    }
    return seen;
}

} // namespace

class HostExchangeTest : public QObject {
    Q_OBJECT
private slots:
    void conversation_data();
    void conversation();
    void lineReadBeforeACopyCannotAnswerIt();
    void oneLineAndTwoLineReplies_data();
    void oneLineAndTwoLineReplies();
    void copiesPacedByTheSlowestAnswer_data();
    void copiesPacedByTheSlowestAnswer();
    void silenceSlowsCopiesUntilAnItemIsTakenWithoutOne();
    void copyPastTheBoundLeavesNoDoubt_data();
    void copyPastTheBoundLeavesNoDoubt();
};

void HostExchangeTest::conversation_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("seen");

    QTest::newRow("one copy, its acknowledgement") << QStringList{"R", "@30", "OK\r"} << QStringList{"OK:taken"};
    QTest::newRow("nothing before OK\\r has arrived")
        << QStringList{"R", "O", "K", "\r"} << QStringList{"OK:taken"};
    QTest::newRow("every complete line at once, in order")
        << QStringList{"R", "XOK\rOK\r"} << QStringList{"XOK:waiting", "OK:taken"};
    QTest::newRow("a complete line does not wait for an OK")
        << QStringList{"R", "X\rY\r"} << QStringList{"X:waiting", "Y:waiting"};
    QTest::newRow("refusal of the only copy") << QStringList{"R", "NOOK\r"} << QStringList{"NOOK:refused"};
    QTest::newRow("refusal of the programming command asks for it again")
        << QStringList{"F1", "NOOK\r"} << QStringList{"NOOK:refused"};
    // It may be noise: the copy may still be answered, or go out again on the schedule.
    QTest::newRow("an unreadable line while one copy is out")
        << QStringList{"R", "XOK\r", "OK\r"} << QStringList{"XOK:waiting", "OK:taken"};
    QTest::newRow("unreadable answer, then the acknowledgement of the copy sent after it")
        << QStringList{"R", "XOK\r", "copy", "OK\r"} << QStringList{"XOK:waiting", "OK:taken"};
    QTest::newRow("unreadable answers to every copy: send it again")
        << QStringList{"R", "XOK\r", "@5001", "settle"} << QStringList{"XOK:waiting", "settle:refused"};
    QTest::newRow("two copies, the first answer takes it")
        << QStringList{"R", "@500", "copy", "@600", "OK\r"} << QStringList{"OK:taken"};
    QTest::newRow("two copies, refused then taken")
        << QStringList{"R", "@500", "copy", "@600", "NOOK\r", "@1100", "OK\r"}
        << QStringList{"NOOK:waiting", "OK:taken"};
    QTest::newRow("two copies, both refused: one decision")
        << QStringList{"R", "@500", "copy", "@600", "NOOK\r", "@1100", "NOOK\r"}
        << QStringList{"NOOK:waiting", "NOOK:refused"};
    // The first copy of record 3 answered at 600, its second 1300 ms after it
    // went out, while record 4 is outstanding and refused once.
    QTest::newRow("late answer to a copy of the item before is not counted")
        << QStringList{"R", "@500", "copy", "@600", "OK\r", "R", "@1800", "OK\r", "@2400", "NOOK\r"}
        << QStringList{"OK:taken", "OK:ambiguous", "NOOK:refused"};
    QTest::newRow("late answer, then the next item's own answer")
        << QStringList{"R", "@500", "copy", "@600", "OK\r", "R", "@1200", "OK\r", "@1800", "OK\r"}
        << QStringList{"OK:taken", "OK:ambiguous", "OK:taken"};
    QTest::newRow("answer to a decided command is stale")
        << QStringList{"V", "@500", "copy", "@600", "V1\x10OK\r", "@1100", "V1\x10OK\r"}
        << QStringList{"V1\x10OK:taken", "V1\x10OK:stale"};
    QTest::newRow("version reply while a record is outstanding answers nothing sent")
        << QStringList{"V", "V1\x10OK\r", "F1", "F1OK\r", "R", "V1\x10OK\r"}
        << QStringList{"V1\x10OK:taken", "F1OK:taken", "V1\x10OK:foreign"};
    QTest::newRow("late programming-mode reply during the records changes nothing")
        << QStringList{"F1", "@500", "copy", "@600", "F1OK\r", "@1000", "R", "@1100", "F1OK\r", "OK\r"}
        << QStringList{"F1OK:taken", "F1OK:waiting", "OK:taken"};
    QTest::newRow("nothing outstanding: replies are stale")
        << QStringList{"V", "@500", "copy", "@600", "V1\x10OK\r", "NOOK\r"} << QStringList{"V1\x10OK:taken", "NOOK:stale"};
    QTest::newRow("acknowledgement with nothing sent") << QStringList{"OK\r"} << QStringList{"OK:foreign"};
    QTest::newRow("acknowledgement of the programming command is no record's")
        << QStringList{"F1", "OK\r"} << QStringList{"OK:foreign"};
    QTest::newRow("copies past the turnaround bound are not waited for")
        << QStringList{"R", "@5000", "settle", "@5001", "settle"} << QStringList{"settle:waiting", "settle:refused"};
    QTest::newRow("once the copies before are past the bound, an answer is the outstanding record's")
        << QStringList{"R", "@500", "copy", "@600", "OK\r", "R", "@5501", "read", "@5510", "OK\r"}
        << QStringList{"OK:taken", "OK:taken"};
    // Read late: its bytes may have left right after the read before, when
    // the copy at 500 could still be answered.
    QTest::newRow("a line is judged by the read before it, not by when it is read")
        << QStringList{"R", "@500", "copy", "@600", "OK\r", "R", "@5510", "OK\r"} << QStringList{"OK:taken", "OK:ambiguous"};
    // Nothing was read between 100 and 5510: the OK may have left right
    // after 100, when the first record's copy could still be answered.
    QTest::newRow("a copy is not given up by the clock alone")
        << QStringList{"R", "@100", "read", "@5500", "R", "@5510", "OK\r"} << QStringList{"OK:ambiguous"};
    QTest::newRow("a line split over reads is judged by the read before its first byte")
        << QStringList{"R", "@500", "copy", "@600", "OK\r", "R", "@5490", "read", "@5499", "O", "@5510", "K\r"}
        << QStringList{"OK:taken", "OK:ambiguous"};
    // The answer may be the lost copy's: once nothing can be answered any
    // more, the record must go out again rather than count.
    QTest::newRow("a lost copy of the item before makes the next answer ambiguous to the end")
        << QStringList{"R", "@500", "copy", "@600", "OK\r", "R", "@1200", "OK\r", "@5600", "settle", "@5601", "settle"}
        << QStringList{"OK:taken", "OK:ambiguous", "settle:ambiguous", "settle:refused"};
}

void HostExchangeTest::conversation()
{
    QFETCH(QStringList, steps);
    // A new exchange for each row: unanswered copies and the learned reply style would otherwise
    // carry over into the next script.
    HostExchange exchange;
    QTEST(run(exchange, steps), "seen");
}

void HostExchangeTest::lineReadBeforeACopyCannotAnswerIt()
{
    HostExchange exchange;
    exchange.begin(Item::Record);
    exchange.sent(0);
    // Both lines come in one read, but each is judged only when nextReply() hands it out, so a
    // copy can go out between the two.
    QByteArray received = "NOOK\rOK\r";
    exchange.received(received, 100);
    // The refusal answers the only copy sent so far, which leaves none for the OK behind it.
    QCOMPARE(exchange.nextReply()->verdict, Verdict::Refused);
    // The copy goes out after both lines were read: the OK cannot be its answer.
    exchange.sent(100);
    // The copy was sent at 100, the same millisecond as the read, so comparing times would not
    // tell them apart; the order of the calls has to.
    QCOMPARE(exchange.nextReply()->verdict, Verdict::Foreign);
    // The foreign line must not have used up the copy: an OK read after it was sent still answers
    // it.
    received = "OK\r";
    exchange.received(received, 150);
    QCOMPARE(exchange.nextReply()->verdict, Verdict::Taken);
}

void HostExchangeTest::oneLineAndTwoLineReplies_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("seen");
    QTest::newRow("one line") << QStringList{"V", "V1.00\x10OK\r", "R", "NOOK\r", "OK\r"}
                              << QStringList{"V1.00\x10OK:taken", "NOOK:refused", "OK:foreign"};
    QTest::newRow("two lines: the terminator is no acknowledgement")
        << QStringList{"V", "V1.00\x10\rOK\r", "F1", "F1\rOK\r", "R", "NO\rOK\r", "copy", "OK\r"}
        << QStringList{"V1.00\x10:taken", "F1:taken", "NO:refused", "OK:taken"};
    // Whatever the version reply looked like: devices mix the two.
    QTest::newRow("a two-line refusal after a one-line version")
        << QStringList{"V", "V1.00\x10OK\r", "R", "NO\rOK\r"} << QStringList{"V1.00\x10OK:taken", "NO:refused"};
    QTest::newRow("a one-line refusal after a two-line version")
        << QStringList{"V", "V1.00\x10\rOK\r", "R", "NOOK\r", "copy", "OK\r"}
        << QStringList{"V1.00\x10:taken", "NOOK:refused", "OK:taken"};
    QTest::newRow("a spoiled terminator goes with its payload")
        << QStringList{"R", "NO\rxOK\r", "copy", "OK\r"} << QStringList{"NO:refused", "OK:taken"};
    // A spoiled two-line refusal, or a spoiled one-line reply and an
    // acknowledgement: the OK cannot be told, so it counts as unreadable.
    QTest::newRow("an OK after an unreadable line may be a terminator")
        << QStringList{"R", "xO\rOK\r"} << QStringList{"xO:waiting", "OK:waiting"};
    QTest::newRow("an OK after a one-line reply spoiled at its end")
        << QStringList{"R", "NOXK\rOK\r"} << QStringList{"NOXK:refused", "OK:refused"};
    QTest::newRow("stray bytes before an acknowledgement make it unreadable")
        << QStringList{"R", "xxOK\r"} << QStringList{"xxOK:waiting"};
    QTest::newRow("an acknowledgement after stray bytes on a line of their own")
        << QStringList{"R", "x\rOK\r"} << QStringList{"x:waiting", "OK:waiting"};
}

void HostExchangeTest::oneLineAndTwoLineReplies()
{
    QFETCH(QStringList, steps);
    HostExchange exchange;
    QTEST(run(exchange, steps), "seen");
}

void HostExchangeTest::copiesPacedByTheSlowestAnswer_data()
{
    QTest::addColumn<qint64>("boundMs");
    QTest::addColumn<qint64>("answeredAfterMs");
    QTest::addColumn<qint64>("nextCopyDueMs");
    const qint64 usual = HostExchange::defaultTurnaroundBoundMs;
    QTest::newRow("quick device: the retransmission interval") << usual << qint64(100) << qint64(500);
    QTest::newRow("slow device: twice its turnaround") << usual << qint64(700) << qint64(1400);
    QTest::newRow("very slow device: the longest interval") << usual << qint64(1800) << qint64(2000);
    // Past the bound the copy before is lost for good: no reason to wait longer.
    QTest::newRow("quick device, 300 ms bound: just past it") << qint64(300) << qint64(100) << qint64(301);
    QTest::newRow("slow device, 1 s bound: just past it") << qint64(1000) << qint64(700) << qint64(1001);
    QTest::newRow("slow device, 1.5 s bound: twice its turnaround") << qint64(1500) << qint64(700) << qint64(1400);
}

void HostExchangeTest::copiesPacedByTheSlowestAnswer()
{
    QFETCH(qint64, boundMs);
    QFETCH(qint64, answeredAfterMs);
    QFETCH(qint64, nextCopyDueMs);
    HostExchange exchange(boundMs);
    run(exchange, {"R", "@" + QString::number(answeredAfterMs), "OK\r"});
    const qint64 sentMs = answeredAfterMs + 10;
    exchange.begin(Item::Record);
    exchange.sent(sentMs);
    QCOMPARE(exchange.nextCopyDueMs() - sentMs, nextCopyDueMs);
    // The window's 500 ms ticks write a copy only once it is due.
    QCOMPARE(exchange.holdsCopyBack(sentMs + 500), nextCopyDueMs > 500);
    QVERIFY(!exchange.holdsCopyBack(sentMs + nextCopyDueMs));
}

void HostExchangeTest::silenceSlowsCopiesUntilAnItemIsTakenWithoutOne()
{
    HostExchange exchange;
    run(exchange, {"R", "@10", "OK\r", "R", "@520", "silence"});
    QCOMPARE(exchange.nextCopyDueMs() - 520, qint64(1000));
    // Taken at its second copy, sent at once for doubt, not into silence.
    QCOMPARE(run(exchange, {"@530", "OK\r", "R", "@531", "OK\r", "doubt", "@540", "OK\r"}),
             QStringList({"OK:taken", "OK:ambiguous", "OK:taken"}));
    exchange.begin(Item::Record);
    exchange.sent(600);
    QCOMPARE(exchange.nextCopyDueMs() - 600, qint64(500));
}

void HostExchangeTest::copyPastTheBoundLeavesNoDoubt_data()
{
    QTest::addColumn<qint64>("boundMs");
    QTest::addColumn<QStringList>("seen");
    // Record 1's first copy is unanswered at 301 ms and goes out again; the
    // OK at 320 answers record 2 unless record 1's first copy may still be.
    QTest::newRow("5 s bound: the first copy may answer late")
        << HostExchange::defaultTurnaroundBoundMs << QStringList{"settle:waiting", "OK:taken", "OK:ambiguous"};
    QTest::newRow("300 ms bound: it is lost for good")
        << qint64(300) << QStringList{"settle:refused", "OK:taken", "OK:taken"};
}

void HostExchangeTest::copyPastTheBoundLeavesNoDoubt()
{
    QFETCH(qint64, boundMs);
    HostExchange exchange(boundMs);
    QTEST(run(exchange, {"R", "@301", "settle", "copy", "@310", "OK\r", "R", "@320", "OK\r"}), "seen");
}

// No application object is created: the tests pass every time in themselves and need neither
// timers nor an event loop.
QTEST_APPLESS_MAIN(HostExchangeTest)
#include "tst_hostexchange.moc"
