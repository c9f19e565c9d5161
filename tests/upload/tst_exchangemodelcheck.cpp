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
#include "FlashImage.h"
#include "upload/UploadSession.h"

#include <QElapsedTimer>
#include <QTest>

#include <deque>
#include <limits>
#include <map>

namespace {

constexpr qint64 Never = std::numeric_limits<qint64>::max();
constexpr qint64 PollMs = 10;
// When a reply may leave, counted from when the host wrote the message:
// either side of the retransmission waits and their doubles; the bound and
// just before it are added for each scope.
constexpr qint64 LateReplyMs[] = {499, 501, 999, 1001, 1999, 2001};

enum class Spoil { None, FirstByteChanged, LastByteChanged, FirstByteLost, LastByteLost, StrayBefore, StrayAfter };
constexpr Spoil Spoils[] = {Spoil::None, Spoil::FirstByteChanged, Spoil::LastByteChanged, Spoil::FirstByteLost,
                            Spoil::LastByteLost, Spoil::StrayBefore, Spoil::StrayAfter};

struct Scope {
    QByteArrayList records;
    int retries;
    int budget;
    bool twoLine;
    qint64 boundMs;
};

// One line of reply bytes waiting in the host's input queue.
struct Arrival {
    qint64 atMs;
    QByteArray bytes;
};

// The device: one message at a time, in order, each answered at most once
// and within the bound; a refused record writes nothing.
struct Device {
    struct Incoming {
        QByteArray bytes;
        qint64 atMs;
    };
    std::deque<Incoming> inbox;
    qint64 busyUntilMs = 0;
    bool programming = false;
    bool restarted = false;
    bool recordReceived = false;
    bool commandAmongRecords = false;
    FlashImage image;

    void receive(const QByteArray& bytes, qint64 atMs)
    {
        if (restarted)
            return;
        const bool command = bytes == "V\r" || bytes == "F1\r";
        commandAmongRecords |= command && recordReceived;
        recordReceived |= !command;
        inbox.push_back({bytes, atMs});
    }
    qint64 nextWorkMs() const
    {
        return inbox.empty() || restarted ? Never : std::max(inbox.front().atMs, busyUntilMs);
    }
};

struct World;
thread_local World* writing = nullptr;

struct World {
    UploadSession session;
    Device device;
    std::deque<Arrival> line;
    qint64 now = 0;
    int spent = 0;

    explicit World(const Scope& scope)
        : session(scope.records, {scope.retries, false, scope.boundMs}, [](const QByteArray& bytes) {
              writing->device.receive(bytes, writing->now);
              return true;
          })
    {
    }
    // What a read at `now` finds.
    QByteArray read()
    {
        QByteArray bytes;
        while (!line.empty() && line.front().atMs <= now) {
            bytes += line.front().bytes;
            line.pop_front();
        }
        return bytes;
    }
    qint64 nextPollMs() const
    {
        if (line.empty())
            return Never;
        const qint64 at = std::max(line.front().atMs, now);
        return (at + PollMs - 1) / PollMs * PollMs;
    }
    void send(qint64 atMs, const QByteArray& bytes)
    {
        auto place = std::find_if(line.begin(), line.end(), [atMs](const Arrival& a) { return a.atMs > atMs; });
        line.insert(place, {atMs, bytes});
    }
};

QByteArray spoiled(QByteArray reply, Spoil spoil)
{
    const qsizetype lastByte = reply.indexOf('\r') - 1;
    switch (spoil) {
    case Spoil::None:
        break;
    case Spoil::FirstByteChanged:
        if (lastByte >= 0)
            reply[0] = 'x';
        break;
    case Spoil::LastByteChanged:
        if (lastByte >= 0)
            reply[lastByte] = 'x';
        break;
    case Spoil::FirstByteLost:
        if (lastByte >= 0)
            reply.remove(0, 1);
        break;
    case Spoil::LastByteLost:
        if (lastByte >= 0)
            reply.remove(lastByte, 1);
        break;
    case Spoil::StrayBefore:
        reply.prepend('x');
        break;
    case Spoil::StrayAfter:
        reply.append('x');
        break;
    }
    return reply;
}

struct Violation {
    QString what;
    QStringList path;
};

class Explorer {
public:
    explicit Explorer(const Scope& scope) : scope(scope), expected(FlashImage::ofRecords(scope.records).contents())
    {
        for (const qint64 late : LateReplyMs)
            if (late < scope.boundMs - 1)
                lateReplyMs.append(late);
        lateReplyMs << scope.boundMs - 1 << scope.boundMs;
    }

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
            const qint64 work = world.device.nextWorkMs();
            const qint64 poll = world.nextPollMs();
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
            session.received(world.read(), world.now);
            if (due == next && !session.finished())
                session.tick(world.now);
        }
    }

    void finish(World& world, const QStringList& path)
    {
        ++endings;
        if (world.device.commandAmongRecords)
            fail(QStringLiteral("a command reached the device after a record"), path);
        if (world.session.state() == UploadSession::State::Succeeded && world.device.image.contents() != expected)
            fail(QStringLiteral("success with a wrong image"), path);
    }

    // Every way the device may handle the message it takes up now.
    void branch(World& world, QStringList& path)
    {
        const Device::Incoming message = world.device.inbox.front();
        const qint64 start = world.now;
        const QString name = nameOf(message.bytes) + QStringLiteral("@%1").arg(message.atMs);
        // Lost before the device worked on it (or while it erased).
        tryChoice(world, path, name + " lost", 1, [](World&) {});
        const bool record = message.bytes != "V\r" && message.bytes != "F1\r";
        for (const bool refuse : {false, true}) {
            if (refuse && !record)
                continue;
            for (const bool restart : {false, true}) {
                if (restart && (refuse || !record || message.bytes.at(3) != 0x01))
                    continue;
                const int cost = int(refuse) + int(restart);
                const QString what = name + (refuse ? " refused" : "") + (restart ? " restart" : "");
                if (restart) {
                    tryChoice(world, path, what, cost, [message](World& w) {
                        w.device.image.apply(message.bytes);
                        w.device.restarted = true;
                        w.device.inbox.clear();
                    });
                    continue;
                }
                replies(world, path, message, start, refuse, cost, what);
            }
        }
    }

    void replies(World& world, QStringList& path, const Device::Incoming& message, qint64 start, bool refuse, int cost,
                 const QString& what)
    {
        const auto work = [message, refuse](World& w) { return apply(w.device, message.bytes, refuse); };
        const bool silent = message.bytes != "V\r" && message.bytes != "F1\r" && !world.device.programming;
        // Too late to answer within the bound, or nothing to answer: the
        // device works on it and stays silent, at no cost.
        if (silent || start + 1 > message.atMs + scope.boundMs) {
            tryChoice(world, path, what + " unanswered", cost, [work, start](World& w) {
                work(w);
                w.device.busyUntilMs = start + 1;
            });
            return;
        }
        tryChoice(world, path, what + " reply lost", cost + 1, [work, start](World& w) {
            work(w);
            w.device.busyUntilMs = start + 1;
        });
        QList<std::pair<qint64, int>> times{{start + 1, 0}};
        for (const qint64 late : lateReplyMs)
            if (message.atMs + late > start + 1)
                times.append({message.atMs + late, 1});
        for (const auto& [answerMs, timeCost] : times) {
            // A copy for the lambda below: clang 14 captures no structured binding.
            const qint64 atMs = answerMs;
            // A split reply's rest comes a poll later, but it too has left within the bound.
            const qint64 wholeMs = std::min(atMs + PollMs, message.atMs + scope.boundMs);
            for (const bool otherFraming : {false, true}) {
                for (const Spoil spoil : Spoils) {
                    for (const bool split : {false, true}) {
                        if (split && wholeMs == atMs)
                            continue;
                        const int total = cost + timeCost + int(otherFraming) + int(spoil != Spoil::None) + int(split);
                        if (world.spent + total > scope.budget)
                            continue;
                        const QString how = QStringLiteral("%1 answered@%2%3 spoil%4%5")
                                                .arg(what).arg(atMs).arg(otherFraming ? " other-framing" : "")
                                                .arg(int(spoil)).arg(split ? " split" : "");
                        const bool twoLine = scope.twoLine != otherFraming;
                        tryChoice(world, path, how, total, [=](World& w) {
                            const QByteArray payload = work(w);
                            w.device.busyUntilMs = atMs;
                            const QByteArray bytes = spoiled(framed(payload, twoLine), spoil);
                            if (split && bytes.size() > 1) {
                                w.send(atMs, bytes.left(1));
                                w.send(wholeMs, bytes.mid(1));
                            } else {
                                w.send(atMs, bytes);
                            }
                        });
                    }
                }
            }
        }
    }

    template<typename Change>
    void tryChoice(World& world, QStringList& path, const QString& what, int cost, Change change)
    {
        if (found || world.spent + cost > scope.budget)
            return;
        World next = world;
        next.spent += cost;
        next.device.inbox.pop_front();
        writing = &next;
        change(next);
        path.append(what);
        explore(next, path);
        path.removeLast();
    }

    // What the device does with the message; the reply's payload, or a
    // null array for none.
    static QByteArray apply(Device& device, const QByteArray& message, bool refuse)
    {
        if (message == "V\r")
            return "V1.00\x10";
        if (message == "F1\r") {
            device.programming = true;
            device.image = FlashImage();
            return "F1";
        }
        if (!device.programming)
            return QByteArray();
        if (refuse || !FlashImage::wellFormed(message))
            return "NO";
        device.image.apply(message);
        return "";
    }

    static QByteArray framed(const QByteArray& payload, bool twoLine)
    {
        if (payload.isEmpty())
            return "OK\r";
        return payload + (twoLine ? "\rOK\r" : "OK\r");
    }

    QString nameOf(const QByteArray& bytes) const
    {
        if (bytes == "V\r")
            return QStringLiteral("V");
        if (bytes == "F1\r")
            return QStringLiteral("F1");
        return QStringLiteral("r%1").arg(scope.records.indexOf(bytes));
    }

    Scope scope;
    QByteArray expected;
    QList<qint64> lateReplyMs;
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
        QFAIL(qPrintable(violation->what + QStringLiteral(": ") + violation->path.join(QStringLiteral(", "))));
}

QTEST_APPLESS_MAIN(ExchangeModelCheckTest)
#include "tst_exchangemodelcheck.moc"
