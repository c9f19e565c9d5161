// Every behaviour of a device that keeps the four assumptions of
// ReplyAttribution.h, explored exhaustively for small scopes against
// qumo-upload's session in scripted time. A depth-first search copies the
// whole world (session, device, line) at every choice the device makes:
// whether a message is lost, whether a record is refused, whether its reply
// is lost, when it leaves (on a grid either side of every wait the host
// uses), in one line or two, spoiled or not, in one read or split over two
// (the line whole within the bound all the same).
// A budget bounds how many of those choices differ from a prompt, faithful
// device. The driver reads the line as it does: a poll every PollMs that
// takes everything there is, and a read just before the session's own due
// moments. What is checked comes from the device, not from the host's
// readings: success only with the file's image in its flash, no command
// after the first record reached it, never a stall, and an end within the
// bound that --retries gives.
#include "ModelDevice.h"
#include "upload/UploadSession.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

using namespace ModelDevice;

constexpr qint64 PollMs = 10;

struct Scope {
    QByteArrayList records;
    int retries;
    int budget;
    bool twoLine;
    qint64 boundMs;
    // Followed instead of every choice, and then the upload must succeed.
    const Path* path = nullptr;
};

struct World;
thread_local World* writing = nullptr;

struct World {
    UploadSession session;
    FarEnd far;
    qint64 now = 0;
    int spent = 0;
    QHash<QString, int> copiesTakenUp;

    explicit World(const Scope& scope)
        : session(scope.records, {scope.retries, false, scope.boundMs}, [](const QByteArray& bytes) {
              writing->far.device.receive(bytes, writing->now);
              return true;
          })
    {
    }
};

class Explorer {
public:
    explicit Explorer(const Scope& scope) : scope(scope), expected(FlashImage::ofRecords(scope.records).contents()) {}

    std::optional<Violation> run()
    {
        World world(scope);
        writing = &world;
        world.session.start(0);
        QStringList path;
        explore(world, path);
        return found;
    }
    qint64 states = 0;
    qint64 endings = 0;

private:
    qint64 longestUploadMs() const
    {
        return qint64(scope.records.size() + 2) * UploadSession::longestItemMs({scope.retries, false, scope.boundMs})
               + HostExchange::pauseBeforeFirstRecordMs;
    }

    void fail(const QString& what, const QStringList& path)
    {
        if (!found)
            found = Violation{what, path};
    }

    void explore(World& world, QStringList& path)
    {
        ++states;
        while (!found) {
            writing = &world;
            UploadSession& session = world.session;
            if (session.finished()) {
                finish(world, path);
                return;
            }
            if (session.state() == UploadSession::State::Confirming) {
                session.confirm(true, world.now);
                continue;
            }
            const qint64 work = world.far.device.nextWorkMs();
            const qint64 poll = world.far.line.nextPollMs(world.now, PollMs);
            const qint64 due = session.nextDueMs().value_or(Never);
            const qint64 next = std::min({work, poll, due});
            if (next == Never) {
                fail(QStringLiteral("stalled"), path);
                return;
            }
            world.now = std::max(world.now, next);
            if (world.now > longestUploadMs()) {
                fail(QStringLiteral("still going at %1 ms").arg(world.now), path);
                return;
            }
            if (work == next) {
                branch(world, path);
                return;
            }
            session.received(world.far.line.read(world.now), world.now);
            if (due == next && !session.finished())
                session.tick(world.now);
        }
    }

    void finish(World& world, const QStringList& path)
    {
        ++endings;
        if (scope.path && world.session.state() != UploadSession::State::Succeeded)
            fail(QStringLiteral("failed: ") + world.session.failureText(), path);
        if (scope.path && !scope.path->unreached(world.copiesTakenUp).isEmpty())
            fail(QStringLiteral("never reached ") + scope.path->unreached(world.copiesTakenUp).join(u','), path);
        if (world.far.device.commandAmongRecords)
            fail(QStringLiteral("a command reached the device after a record"), path);
        if (world.session.state() == UploadSession::State::Succeeded && world.far.device.image.contents() != expected)
            fail(QStringLiteral("success with a wrong image"), path);
    }

    // Every way the device may handle the message it takes up now.
    void branch(World& world, QStringList& path)
    {
        const Manner manner{scope.twoLine, PollMs, false, scope.boundMs};
        const std::optional<std::vector<Choice>> options =
            nextChoices(scope.path, world.far.device, world.now, scope.budget - world.spent, manner, scope.records,
                        world.copiesTakenUp);
        if (!options) {
            fail(QStringLiteral("no device within the assumptions does the next step"), path);
            return;
        }
        for (const Choice& choice : *options) {
            if (found)
                return;
            World next = world;
            next.spent += choice.cost;
            next.far.device.inbox.pop_front();
            writing = &next;
            choice.change(next.far);
            path.append(choice.what);
            explore(next, path);
            path.removeLast();
        }
    }

    Scope scope;
    QByteArray expected;
    std::optional<Violation> found;
};

QByteArray dataRecord(quint16 address, const QByteArray& data)
{
    return FlashImage::record(0x00, address, data);
}

} // namespace

class ExchangeModelCheckTest : public QObject {
    Q_OBJECT
private slots:
    void everyDeviceWithinTheAssumptions_data();
    void everyDeviceWithinTheAssumptions();
    void namedPaths_data();
    void namedPaths();
};

void ExchangeModelCheckTest::everyDeviceWithinTheAssumptions_data()
{
    const QByteArray end = FlashImage::record(0x01, 0, QByteArray());
    const QByteArrayList three = {dataRecord(0x0100, "\x11\x22"), dataRecord(0x0102, "\x33"), dataRecord(0x0103, "\x44")};
    QTest::addColumn<QByteArrayList>("records");
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("budget");
    QTest::addColumn<bool>("twoLine");
    QTest::addColumn<qint64>("boundMs");
    const qint64 usual = HostExchange::defaultTurnaroundBoundMs;
    // A bound tighter than the first retransmission: copies go out only once
    // the one before is lost for good.
    const qint64 tight = 300;
    QTest::newRow("two records and the end, one line") << (three.mid(0, 2) << end) << 12 << 3 << false << usual;
    QTest::newRow("two records and the end, two lines") << (three.mid(0, 2) << end) << 12 << 3 << true << usual;
    QTest::newRow("two records and the end, 300 ms bound") << (three.mid(0, 2) << end) << 12 << 3 << false << tight;
    // The sanitizer build, some twenty times slower, searches the smaller files only.
    if (qEnvironmentVariableIsSet("QUMO_MODEL_CHECK_SMALL_ONLY"))
        return;
    QTest::newRow("three records, one line") << three << 12 << 3 << false << usual;
    QTest::newRow("three records, two lines") << three << 12 << 3 << true << usual;
    QTest::newRow("three records, two lines, 300 ms bound") << three << 12 << 4 << true << tight;
}

void ExchangeModelCheckTest::everyDeviceWithinTheAssumptions()
{
    QFETCH(QByteArrayList, records);
    QFETCH(int, retries);
    QFETCH(int, budget);
    QFETCH(bool, twoLine);
    QFETCH(qint64, boundMs);
    QElapsedTimer clock;
    clock.start();
    Explorer explorer({records, retries, budget, twoLine, boundMs});
    const std::optional<Violation> violation = explorer.run();
    qInfo("%lld states explored, %lld endings, %lld ms", explorer.states, explorer.endings, clock.elapsed());
    if (violation)
        QFAIL(qPrintable(violation->text()));
}

void ExchangeModelCheckTest::namedPaths_data()
{
    QTest::addColumn<NamedPath>("named");
    for (const NamedPath& named : replayedPaths())
        QTest::newRow(named.name) << named;
}

// The search along one path on a longer file, under qumo-upload's default
// --retries: the same assertions, and the upload must succeed.
void ExchangeModelCheckTest::namedPaths()
{
    QFETCH(NamedPath, named);
    const QByteArrayList records = recordsOfSixteenBytes(named.records, named.endRecord);
    const qint64 boundMs = HostExchange::defaultTurnaroundBoundMs;
    Explorer explorer({records, 20, named.path.cost(), named.twoLine, boundMs, &named.path});
    if (const std::optional<Violation> violation = explorer.run())
        QFAIL(qPrintable(violation->text()));
}

QTEST_APPLESS_MAIN(ExchangeModelCheckTest)
#include "tst_exchangemodelcheck.moc"
