// Which reply the host acts on when the outstanding command or record went
// out more than once, played as timed steps without a port.
#include "ReplyArbiter.h"

#include <QTest>

#include <optional>

using BootloaderProtocol::ReplyKind;

namespace {

// One timed call to the arbiter and the outcome it must have. Send and Reply use line; Resend,
// Hear and Settle leave it empty.
struct Step {
    enum Op { Send, Resend, Hear, Reply, Settle } op;
    qint64 atMs;
    QByteArray line = {}; // the reply taken, or the command sent
    // No value means the host does nothing. That differs from an empty QByteArray, which would be
    // an empty reply line acted on.
    std::optional<QByteArray> acted = {}; // what the host acts on after this step
};
using Steps = QList<Step>;

// The arbiter never sees these bytes: the test passes them to answerTo(), and only the kind of
// reply to expect goes on to the arbiter.
const QByteArray Record = QByteArray::fromHex("04010000deadbeefc8");
const QByteArray Version = "V1.00\x10OK";

Step send(const QByteArray& command, qint64 at) { return {Step::Send, at, command}; }
Step resend(qint64 at) { return {Step::Resend, at}; }
Step hear(qint64 at) { return {Step::Hear, at}; }
// Leaving out acted is an assertion too: the reply must be held and nothing acted on yet.
Step reply(const QByteArray& line, qint64 at, std::optional<QByteArray> acted = {}) { return {Step::Reply, at, line, acted}; }
Step settle(qint64 at, std::optional<QByteArray> acted = {}) { return {Step::Settle, at, {}, acted}; }

} // namespace

// Allows a whole list of steps to be one cell of the data table.
Q_DECLARE_METATYPE(Steps)

class ReplyArbiterTest : public QObject {
    Q_OBJECT
private slots:
    void steps_data();
    void steps();
    void quietWaitFollowsTheDevice();
};

// With one copy out its reply acts at once. With several, replies are held until each copy has
// one, or until the line has been quiet for twice the turnaround; then the host acts once.
void ReplyArbiterTest::steps_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::newRow("sent once: the first reply acts at once")
        << Steps{send(Record, 0), reply("OK", 30, "OK")};
    QTest::newRow("nothing outstanding: a line stands for itself") << Steps{reply("NO", 10, "NO")};
    QTest::newRow("two copies, both taken: one acknowledgement")
        << Steps{send(Record, 0), resend(500), reply("OK", 600), reply("OK", 1200, "OK")};
    QTest::newRow("two copies, both refused: one resend")
        << Steps{send(Record, 0), resend(500), reply("NO", 600), reply("NO", 1200, "NO")};
    QTest::newRow("refused, then taken: taken")
        << Steps{send(Record, 0), resend(500), reply("NO", 600), reply("OK", 1200, "OK")};
    // An OK outranks a refusal in either order, because one accepted copy is enough. The step at
    // 1200 therefore acts on the earlier OK and not on the line just received.
    QTest::newRow("taken, then refused: taken")
        << Steps{send(Record, 0), resend(500), reply("OK", 600), reply("NO", 1200, "OK")};
    // The first copy, sent at 0, was answered at 600, so the quiet wait is 1200 ms and ends at 600
    // + 1200 = 1800. At 1799 nothing may happen yet.
    QTest::newRow("a lost copy: acted on once the line is quiet")
        << Steps{send(Record, 0), resend(500), reply("NO", 600), settle(1000), settle(1799), settle(1800, "NO")};
    // Hearing the device at 1700 restarts the wait without counting as an answer: 1700 + 1200 =
    // 2900.
    QTest::newRow("a device still talking is not quiet")
        << Steps{send(Record, 0), resend(500), reply("OK", 600), hear(1700), settle(1800), settle(2900, "OK")};
    QTest::newRow("a repeated query opens one confirmation")
        << Steps{send("V\r", 0), resend(500), reply(Version, 600), reply(Version, 1200, Version)};
    QTest::newRow("a repeated programming command starts the records once")
        << Steps{send("F1\r", 0), resend(500), resend(1000), reply("F1OK", 1100), reply("F1OK", 1150),
                 reply("F1OK", 1200, "F1OK")};
    QTest::newRow("a refusal of the programming command still counts as one")
        << Steps{send("F1\r", 0), resend(500), reply("NO", 600), reply("NO", 1200, "NO")};
    // The empty line is an answer like any other and completes the count of two. As neither line
    // has a meaning, the first one is passed on.
    QTest::newRow("only lines without meaning: the first")
        << Steps{send(Record, 0), resend(500), reply("X", 600), reply("", 1200, "X")};
    // Sending the query drops the held OK, which is never acted on. The query has a single copy,
    // so its reply acts at once.
    QTest::newRow("a new item ends the wait for the old one's copies")
        << Steps{send(Record, 0), resend(500), reply("OK", 600), send("V\r", 700), reply(Version, 750, Version)};
    // Settling at 1800 ends the item although one copy had no reply. The OK at 1900 then finds
    // nothing outstanding and stands for itself.
    QTest::newRow("the answer after the wait belongs to nothing outstanding")
        << Steps{send(Record, 0), resend(500), reply("OK", 600), settle(1800, "OK"), reply("OK", 1900, "OK")};
}

void ReplyArbiterTest::steps()
{
    QFETCH(Steps, steps);
    ReplyArbiter arbiter;
    int index = 0;
    for (const Step& step : steps) {
        // Starts empty on each step, so Send, Resend and Hear are checked to act on nothing.
        std::optional<QByteArray> acted;
        switch (step.op) {
        case Step::Send:
            arbiter.sent(BootloaderProtocol::answerTo(step.line), step.atMs);
            break;
        case Step::Resend:
            arbiter.resent(step.atMs);
            break;
        case Step::Hear:
            arbiter.heard(step.atMs);
            break;
        case Step::Reply:
            acted = arbiter.replied(step.line, step.atMs);
            break;
        case Step::Settle:
            acted = arbiter.settle(step.atMs);
            break;
        }
        // A row has several steps, so the message names the failing one; steps are counted from 0.
        QVERIFY2(acted == step.acted, qPrintable(QStringLiteral("step %1 at %2 ms acted on \"%3\"")
                                                     .arg(index)
                                                     .arg(step.atMs)
                                                     .arg(QString::fromLatin1(acted.value_or("(nothing)")))));
        ++index;
    }
}

// A device that takes two seconds to answer makes the host wait twice that
// long for the copies it has not answered yet.
void ReplyArbiterTest::quietWaitFollowsTheDevice()
{
    ReplyArbiter arbiter;
    arbiter.sent(ReplyKind::Acknowledgement, 0);
    for (qint64 at : {500, 1000, 1500})
        arbiter.resent(at);
    // The count includes the first sending: one at 0 and the three copies after it.
    QCOMPARE(arbiter.copiesSent(), 4);
    QCOMPARE(arbiter.replied("OK", 2000), std::nullopt);
    QCOMPARE(arbiter.turnaroundMs(), 2000);
    // The last line came at 2000 and the turnaround is 2000, so the wait ends at 2000 + 2 * 2000 =
    // 6000.
    QCOMPARE(arbiter.settleAtMs(), std::optional<qint64>(6000));
    // The second copy waited while the first was answered: two seconds again.
    QCOMPARE(arbiter.replied("OK", 4000), std::nullopt);
    QCOMPARE(arbiter.turnaroundMs(), 2000);
    QCOMPARE(arbiter.settleAtMs(), std::optional<qint64>(8000));

    // A quick device whose first copy was lost: its answer to the second is
    // counted from the first, so the wait errs on the long side.
    ReplyArbiter quick;
    quick.sent(ReplyKind::Acknowledgement, 0);
    quick.resent(500);
    QCOMPARE(quick.replied("OK", 520), std::nullopt);
    // The turnaround is taken as 520 - 0 = 520 and not as 520 - 500 = 20, which gives a wait of
    // 1040 ms.
    QCOMPARE(quick.settleAtMs(), std::optional<qint64>(520 + 1040));
}

QTEST_APPLESS_MAIN(ReplyArbiterTest)
#include "tst_replyarbiter.moc"
