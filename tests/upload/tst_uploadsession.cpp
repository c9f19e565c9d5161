// The upload engine's state machine without a port or a clock: scripted
// replies and times go in, the bytes it sends and where it ends come out.
#include "upload/UploadSession.h"

#include <QTest>

using State = UploadSession::State;

// Lets State travel as a test data column: addColumn, QFETCH and QTEST keep their values by
// metatype.
Q_DECLARE_METATYPE(State)

namespace {

// Three records: 0100 data, 0110 data, end of file.
const QByteArrayList Records = {
    QByteArray::fromHex("0401000012345678E7"),
    QByteArray::fromHex("0201100009ABB7"),
    QByteArray::fromHex("00000001FF"),
};

// The escape \x10 ends at the O, which is no hex digit, so the bytes are V1.00, 0x10, OK and a
// carriage return. versionOnly() expects 1.00 out of it.
const QByteArray Version = "V1.00\x10OK\r";
const QByteArray ProgrammingMode = "F1OK\r";
const QByteArray Ok = "OK\r";
// A refusal ends in OK too, so a session that looked at the end of a reply alone would count it as
// an acknowledgement.
const QByteArray No = "NOOK\r";
// Up to the first record: the version, confirmed, programming mode, the pause.
const QByteArrayList ToFirstRecord = {Version, "yes", ProgrammingMode, "+400"};

// Builds scripts from left to right, one step per operand. steps is a copy, so ToFirstRecord stays
// as it is. A chain must begin with a list: two byte arrays joined by + would become one step
// instead of two.
QByteArrayList operator+(QByteArrayList steps, const QByteArray& step)
{
    steps.append(step);
    return steps;
}

// A stray byte, no line, every 300 ms.
QByteArrayList strayByteEvery300Ms(int times)
{
    // Thirty times gives sixty steps over 9000 ms, each byte a read without the \r that ends a
    // reply.
    QByteArrayList steps;
    for (int time = 0; time < times; ++time)
        steps << "+300" << "\x55";
    return steps;
}

// What the session sent, by name: V, F1, r0, r1, ...
QString nameOf(const QByteArray& bytes)
{
    if (bytes == "V\r")
        return QStringLiteral("V");
    if (bytes == "F1\r")
        return QStringLiteral("F1");
    // Bytes that are no whole record give indexOf -1 and the name r-1, which no expected list
    // contains, so a damaged or unknown send fails the comparison.
    return QStringLiteral("r%1").arg(Records.indexOf(bytes));
}

// Plays the port, the clock and the listener for one session. run() feeds it the steps; the
// session calls back into the write function and the event overrides, which fill sent and heard
// for the tests to compare.
struct Script : UploadSession::Events {
    explicit Script(int retries, bool versionOnly = false, const QByteArrayList& records = Records)
        : session(
              records, UploadSession::Settings{retries, versionOnly},
              [this](const QByteArray& bytes) {
                  // Noted before the result is returned, so a send that the port does not take
                  // still appears in sent: the row with "dead" expects r1 in its list.
                  sent.append(nameOf(bytes));
                  return writable;
              },
              this)
    {
    }

    // What the session told, by name, each with what its state showed then.
    void versionKnown() override { heard.append("version " + session.deviceVersion()); }
    void confirmationWanted() override { heard.append(QStringLiteral("confirm?")); }
    void firstRecordSent() override { heard.append(QStringLiteral("first record")); }
    void recordAcknowledged() override { heard.append(QStringLiteral("acknowledged %1").arg(session.recordsAcknowledged())); }
    void finished() override
    {
        const FailureKind kind = session.failure();
        heard.append(kind == FailureKind::None ? QStringLiteral("succeeded") : "failed " + failureName(kind));
    }

    // A step is a reply from the device (it ends in \r), "yes" or "no" for
    // the confirmation, "+N" to let N ms pass, "dead" for a port that
    // takes no more bytes, or "gone" for a device that went away.
    void run(const QByteArrayList& steps)
    {
        // Each call of run() starts the session, also when a test calls it again to let more time
        // pass. Those tests expect the second start to change nothing:
        // endRecordWaitsOutTheLongestInterval() still wants a single V.
        session.start(now);
        for (const QByteArray& step : steps) {
            if (step == "yes" || step == "no") {
                session.confirm(step == "yes", now);
            } else if (step == "dead") {
                // Nothing fails yet: the session learns of it from the next write it tries.
                writable = false;
            } else if (step == "gone") {
                session.deviceGone();
            } else if (step.startsWith('+')) {
                // Time passes in the steps the session asked for, as its
                // timer would, each after a read that found nothing.
                const qint64 until = now + step.mid(1).toLongLong();
                // The due time is asked for afresh in each round, since tick() may move it on or
                // end the wait. The limit is inclusive: a deadline exactly N ms away is still
                // served by "+N".
                while (session.nextDueMs() && *session.nextDueMs() <= until) {
                    // A deadline may already lie behind the clock, which must not run backwards.
                    now = std::max(now, *session.nextDueMs());
                    session.received(QByteArray(), now);
                    session.tick(now);
                }
                // The rest of the N ms passes even when nothing was due, so that later steps count
                // from the right time.
                now = until;
            } else {
                session.received(step, now);
            }
        }
    }

    QStringList sent;
    QStringList heard;
    bool writable = true;
    // Carries on from one run() to the next, so "+2000" and then "+1" in a second call add up to
    // 2001 ms.
    qint64 now = 1000;
    // Declared last, so that the lists, the flag and the clock its callbacks use exist before it
    // is built and outlive it.
    UploadSession session;
};

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data is not run as one but
// fills the table for its namesake, which then runs once per row.
class UploadSessionTest : public QObject {
    Q_OBJECT
private slots:
    void conversation_data();
    void conversation();
    void endRecordWaitsOutTheLongestInterval();
    void lastDataRecordMustBeTaken_data();
    void lastDataRecordMustBeTaken();
    void versionOnly();
    void eventsTellWhatHappened_data();
    void eventsTellWhatHappened();
};

void UploadSessionTest::conversation_data()
{
    QTest::addColumn<int>("retries");
    QTest::addColumn<QByteArrayList>("steps");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<State>("state");
    QTest::addColumn<int>("acknowledged");
    // Sends beyond the first of a command or record, after silence and after refusal alike.
    QTest::addColumn<int>("resends");
    // A part of the expected failure text; empty means that there must be no text.
    QTest::addColumn<QString>("failure");

    const QStringList all = {"V", "F1", "r0", "r1", "r2"};
    QTest::newRow("whole upload") << 3 << ToFirstRecord + Ok + Ok + Ok << all << State::Succeeded << 3 << 0 << "";
    // One millisecond short of the 400 ms pause, so r0 is not in the list yet.
    QTest::newRow("no record before the pause ends")
        << 3 << QByteArrayList{Version, "yes", ProgrammingMode, "+399"} << QStringList{"V", "F1"} << State::Pausing << 0
        << 0 << "";
    // "O" and "K\r" make one OK, which takes r0 and sends r1. The last "O" has no \r and leaves r1
    // waiting.
    QTest::newRow("reply in pieces is taken whole")
        << 3 << ToFirstRecord + "O" + "K\r" + "O" << QStringList{"V", "F1", "r0", "r1"} << State::AwaitingRecord << 1
        << 0 << "";
    // The first Ok takes r0 and sends r1. The double read then takes r1 and sends r2, but its
    // second OK was read before r2 left, so the count stays at 2.
    QTest::newRow("two replies in one read")
        << 3 << ToFirstRecord + Ok + "OK\rOK\r" << all << State::AwaitingLastReply << 2 << 0 << "";
    // Read before record 1 went out, the second OK cannot be its answer.
    QTest::newRow("two answers to one record count once")
        << 3 << ToFirstRecord + "OK\rOK\r" << QStringList{"V", "F1", "r0", "r1"} << State::AwaitingRecord << 1 << 0
        << "";
    QTest::newRow("last record answered later than it is due")
        << 3 << ToFirstRecord + Ok + Ok + "+999" << all << State::AwaitingLastReply << 2 << 0 << "";
    // Silence after the end record is no failure: the upload succeeds with 2 acknowledged records.
    QTest::newRow("last record never answered ends the upload, not resent")
        << 3 << ToFirstRecord + Ok + Ok + "+5000" << all << State::Succeeded << 2 << 0 << "";
    QTest::newRow("refused last record goes out again")
        << 3 << ToFirstRecord + Ok + Ok + No + Ok << all + QStringList{"r2"} << State::Succeeded << 3 << 1 << "";
    QTest::newRow("declined: nothing after the version query")
        << 3 << QByteArrayList{Version, "no", "+5000"} << QStringList{"V"} << State::Failed << 0 << 0
        << "not confirmed";
    // retries counts sends, not repeats: 3 means the first query and two resends, then failure.
    QTest::newRow("silent device: retries sends, then give up")
        << 3 << QByteArrayList{"+5000"} << QStringList{"V", "V", "V"} << State::Failed << 0 << 2
        << "silent through 3 sends of the version query";
    // The names in sent count from 0 and the failure text from 1, so r1 is record 2. Its address
    // is the second and third byte of the record, 01 10.
    QTest::newRow("silent in the records names the record and its address")
        << 2 << ToFirstRecord + Ok + "+5000" << QStringList{"V", "F1", "r0", "r1", "r1"} << State::Failed << 1 << 1
        << "silent through 2 sends of record 2 of 3 (address 0110)";
    QTest::newRow("one answer to three copies of a command takes it")
        << 3 << QByteArrayList{"+1000", Version} << QStringList{"V", "V", "V"} << State::Confirming << 0 << 2 << "";
    QTest::newRow("refused version query goes out again, never a record")
        << 3 << QByteArrayList{No, Version} << QStringList{"V", "V"} << State::Confirming << 0 << 1 << "";
    QTest::newRow("refused programming command goes out again, never a record")
        << 3 << QByteArrayList{Version, "yes", No, ProgrammingMode, "+400"} << QStringList{"V", "F1", "F1", "r0"}
        << State::AwaitingRecord << 0 << 1 << "";
    // No time passes between the refusal and the copy: a refused record goes out again at once.
    QTest::newRow("refusal sends the record again")
        << 3 << ToFirstRecord + No + Ok << QStringList{"V", "F1", "r0", "r0", "r1"} << State::AwaitingRecord << 1 << 1
        << "";
    QTest::newRow("refused retries times")
        << 3 << ToFirstRecord + Ok + No + No + No << QStringList{"V", "F1", "r0", "r1", "r1", "r1"} << State::Failed
        << 1 << 2 << "refused record 2 of 3 (address 0110) 3 times";
    // Four refusals in total are more than the limit of 3, but each record has just two of its
    // own.
    QTest::newRow("refusals of one record do not add up across records")
        << 3 << ToFirstRecord + No + No + Ok + No + No + Ok + Ok
        << QStringList{"V", "F1", "r0", "r0", "r0", "r1", "r1", "r1", "r2"} << State::Succeeded << 3 << 4 << "";
    // The second answer may be record 1's: its own copy's answer decides.
    QTest::newRow("slow device: both copies answered, the next record once more")
        << 3 << ToFirstRecord + "+500" + Ok + Ok << QStringList{"V", "F1", "r0", "r0", "r1", "r1"}
        << State::AwaitingRecord << 1 << 2 << "";
    QTest::newRow("slow device: the first answer to either copy takes the record")
        << 3 << ToFirstRecord + "+500" + Ok << QStringList{"V", "F1", "r0", "r0", "r1"} << State::AwaitingRecord << 1 << 1
        << "";
    // The answer to record 1 may be the late one of record 0's second copy.
    QTest::newRow("slow device: an answer that may be a late copy's is not counted")
        << 4 << ToFirstRecord + "+500" + Ok + "+100" + Ok + "+1000"
        << QStringList{"V", "F1", "r0", "r0", "r1", "r1", "r1"} << State::AwaitingRecord << 1 << 3 << "";
    // The answer came 500 ms after the first copy, so r1 gets its copy after twice that, 1000 ms.
    // At 999 ms it has gone out once.
    QTest::newRow("slow device: copies go out at twice its turnaround")
        << 3 << ToFirstRecord + "+500" + Ok + "+999" << QStringList{"V", "F1", "r0", "r0", "r1"}
        << State::AwaitingRecord << 1 << 1 << "";
    // A board that erases after programming mode loses the first record's
    // copies: after two silences the next copy waits until neither can be
    // answered (5 s after the second), and from it on no reply is in doubt.
    QTest::newRow("busy board: after two silences a quiet line, then the next copy")
        << 20 << ToFirstRecord + "+5500" << QStringList{"V", "F1", "r0", "r0"} << State::AwaitingRecord << 0 << 1 << "";
    // One millisecond more than in the row before sends the third r0. The older copies can no
    // longer be answered, so both OKs count, for r0 and then r1.
    QTest::newRow("busy board: the copy after the quiet line leaves no doubt")
        << 20 << ToFirstRecord + "+5501" + Ok + Ok << QStringList{"V", "F1", "r0", "r0", "r0", "r1", "r2"}
        << State::AwaitingLastReply << 2 << 2 << "";
    // A lost copy, then a stray byte now and then: every copy counts, and the
    // quiet line waited for after the second silence comes all the same.
    QTest::newRow("stray bytes do not hold off the limit")
        << 3 << ToFirstRecord + strayByteEvery300Ms(30)
        << QStringList{"V", "F1", "r0", "r0", "r0"} << State::Failed << 0 << 2 << "silent through 3 sends of record 1";
    // The OK line after NO belongs to the refusal, so r0 goes out again and the next OK takes it.
    // The version and programming replies come in two lines here too.
    QTest::newRow("two-line refusal is no acknowledgement")
        << 3 << QByteArrayList{"V1.00\x10\rOK\r", "yes", "F1\rOK\r", "+400", "NO\rOK\r", "OK\r"}
        << QStringList{"V", "F1", "r0", "r0", "r1"} << State::AwaitingRecord << 1 << 1 << "";
    // The end record waits until nothing sent before can still be answered.
    QTest::newRow("late answer of the record before is not the end record's")
        << 3 << ToFirstRecord + Ok + "+500" + Ok + "+100" + Ok + "+4900"
        << QStringList{"V", "F1", "r0", "r1", "r1"} << State::Pausing << 2 << 1 << "";
    // The script of the row before with a longer end: at 4900 ms the session still pauses, by 8000
    // ms r2 has gone out and its own wait is over.
    QTest::newRow("end record after the wait for late answers, left unanswered")
        << 3 << ToFirstRecord + Ok + "+500" + Ok + "+100" + Ok + "+8000"
        << QStringList{"V", "F1", "r0", "r1", "r1", "r2"} << State::Succeeded << 2 << 1 << "";
    // The refusal does not send a third r0 while the other copy may still be answered.
    QTest::newRow("slow device: one copy refused, one taken: taken")
        << 3 << ToFirstRecord + "+500" + No + Ok << QStringList{"V", "F1", "r0", "r0", "r1"} << State::AwaitingRecord
        << 1 << 1 << "";
    QTest::newRow("a reply that answers something else keeps the record outstanding")
        << 3 << ToFirstRecord + ProgrammingMode + "+500" << QStringList{"V", "F1", "r0", "r0"} << State::AwaitingRecord
        << 0 << 1 << "";
    // XOK ends in OK and is still no acknowledgement. The failure quotes it without its \r.
    QTest::newRow("only wrong replies: the failure quotes the last")
        << 2 << ToFirstRecord + ProgrammingMode + "+500" + "XOK\r" + "+1000"
        << QStringList{"V", "F1", "r0", "r0"} << State::Failed << 0 << 1 << "(the last: \"XOK\")";
    QTest::newRow("replies during the pause are not acknowledgements")
        << 3 << QByteArrayList{Version, "yes", ProgrammingMode, Ok, Ok, "+400"} << QStringList{"V", "F1", "r0"}
        << State::AwaitingRecord << 0 << 0 << "";
    QTest::newRow("port that takes no bytes fails at once")
        << 3 << ToFirstRecord + "dead" + Ok << QStringList{"V", "F1", "r0", "r1"} << State::Failed << 1 << 0
        << "writing record 2 of 3 (address 0110) to the port failed";
    QTest::newRow("device gone while a data record waits")
        << 3 << ToFirstRecord + Ok + "+100" + "gone" << QStringList{"V", "F1", "r0", "r1"} << State::Failed << 1 << 0
        << "the device went away at record 2 of 3";
    // A board that starts its firmware on the end record may leave the bus
    // with it: the end record goes unanswered, as after the whole wait.
    QTest::newRow("device gone while the end record waits")
        << 3 << ToFirstRecord + Ok + Ok + "+100" + "gone" << all << State::Succeeded << 2 << 0 << "";
    // Unlike the row before, the board has refused the record, so its leaving cannot pass for the
    // start of the firmware.
    QTest::newRow("device gone after refusing the end record")
        << 3 << ToFirstRecord + Ok + Ok + No + "gone" << all + QStringList{"r2"} << State::Failed << 2 << 1
        << "the device went away at record 3 of 3";
}

void UploadSessionTest::conversation()
{
    QFETCH(int, retries);
    QFETCH(QByteArrayList, steps);
    Script script(retries);
    script.run(steps);
    QTEST(script.sent, "sent");
    QTEST(script.session.state(), "state");
    QTEST(script.session.recordsAcknowledged(), "acknowledged");
    QTEST(script.session.resends(), "resends");
    QFETCH(QString, failure);
    // contains() is true for an empty string, so rows without a failure need the exact comparison.
    if (failure.isEmpty())
        QCOMPARE(script.session.failureText(), QString());
    else
        QVERIFY2(script.session.failureText().contains(failure), qPrintable(script.session.failureText()));
}

// With 20 retries the session must still wait for the end record's answer at 2000 ms and finish at
// 2001 ms.
void UploadSessionTest::endRecordWaitsOutTheLongestInterval()
{
    Script script(20);
    script.run(ToFirstRecord + Ok + Ok + "+2000");
    QCOMPARE(script.session.state(), State::AwaitingLastReply);
    script.run({"+1"});
    QCOMPARE(script.session.state(), State::Succeeded);
    QVERIFY(!script.session.lastRecordAnswered());
    // The unanswered end record counts as done, though just two OKs came in.
    QCOMPARE(script.session.recordsDone(), 3);
    QCOMPARE(script.sent, QStringList({"V", "F1", "r0", "r1", "r2"}));
}

// The records stop before the end-of-file one. Silence after the last one is then a failure, not
// the success that an unanswered end record brings.
void UploadSessionTest::lastDataRecordMustBeTaken_data()
{
    QTest::addColumn<QByteArrayList>("steps");
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("failure");
    QTest::newRow("taken") << ToFirstRecord + Ok + Ok << State::Succeeded << "";
    QTest::newRow("never answered") << ToFirstRecord + Ok + "+20000" << State::Failed << "silent through 3 sends of record 2";
    QTest::newRow("refused, then silent") << ToFirstRecord + Ok + No + "+20000" << State::Failed << "record 2 of 2";
    // The first OK takes r0, which went out twice. The second, 100 ms later, may answer the other
    // copy, so r1 stays unconfirmed until the session gives up.
    QTest::newRow("only the late answer of the record before")
        << ToFirstRecord + "+500" + Ok + "+100" + Ok + "+20000" << State::Failed << "record 2 of 2";
}

void UploadSessionTest::lastDataRecordMustBeTaken()
{
    QFETCH(QByteArrayList, steps);
    Script script(3, false, Records.mid(0, 2));
    script.run(steps);
    QTEST(script.session.state(), "state");
    QFETCH(QString, failure);
    QVERIFY2(script.session.failureText().contains(failure), qPrintable(script.session.failureText()));
    QCOMPARE(script.session.lastRecordAnswered(), script.session.state() == State::Succeeded);
}

void UploadSessionTest::versionOnly()
{
    Script script(3, true);
    // The 5000 ms after the version would bring out a resend or a programming command if the
    // session went on.
    script.run({Version, "+5000"});
    QCOMPARE(script.sent, QStringList{"V"});
    QCOMPARE(script.session.state(), State::Succeeded);
    QCOMPARE(script.session.deviceVersion(), QByteArray("1.00"));
}

void UploadSessionTest::eventsTellWhatHappened_data()
{
    QTest::addColumn<bool>("versionOnly");
    QTest::addColumn<QByteArrayList>("steps");
    QTest::addColumn<QStringList>("heard");
    // What is heard up to the first record; ToFirstRecord, with a capital, is the script that
    // leads there.
    const QStringList toFirstRecord{"version 1.00", "confirm?", "first record"};
    QTest::newRow("whole upload") << false << ToFirstRecord + Ok + Ok + Ok
                                  << toFirstRecord + QStringList{"acknowledged 1", "acknowledged 2", "acknowledged 3", "succeeded"};
    QTest::newRow("end record unanswered") << false << ToFirstRecord + Ok + Ok + "+5000"
                                           << toFirstRecord + QStringList{"acknowledged 1", "acknowledged 2", "succeeded"};
    QTest::newRow("refusals and resends tell nothing until the end")
        << false << ToFirstRecord + Ok + Ok + No + Ok
        << toFirstRecord + QStringList{"acknowledged 1", "acknowledged 2", "acknowledged 3", "succeeded"};
    QTest::newRow("version only") << true << QByteArrayList{Version} << QStringList{"version 1.00", "succeeded"};
    QTest::newRow("declined") << false << QByteArrayList{Version, "no"}
                              << QStringList{"version 1.00", "confirm?", "failed declined"};
    QTest::newRow("silent") << false << QByteArrayList{"+5000"} << QStringList{"failed silent"};
    QTest::newRow("refused") << false << ToFirstRecord + No + No + No << toFirstRecord + QStringList{"failed rejected"};
    // The OK for r0 is told before the write of r1 fails, hence the acknowledgement ahead of the
    // failure.
    QTest::newRow("port that takes no bytes") << false << ToFirstRecord + "dead" + Ok
                                              << toFirstRecord + QStringList{"acknowledged 1", "failed write"};
}

void UploadSessionTest::eventsTellWhatHappened()
{
    QFETCH(bool, versionOnly);
    QFETCH(QByteArrayList, steps);
    Script script(3, versionOnly);
    script.run(steps);
    QTEST(script.heard, "heard");
    script.run({"+20000"});
    QTEST(script.heard, "heard"); // nothing more once finished
}

// Runs the tests under a QCoreApplication, without a GUI. The .moc include below is needed because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(UploadSessionTest)
#include "tst_uploadsession.moc"
