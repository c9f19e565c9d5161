// qumo-upload's exchange against devices made from a seed, in scripted time.
// The devices keep to the assumptions that ReplyAttribution writes down:
// they lose copies and replies, answer at any time up to the turnaround
// bound, in one line or two, refuse records, spoil reply bytes and send stray
// bytes. Whatever they do, an upload may succeed only with the file's image
// in the device's flash, sends nothing but records once the device is in
// programming mode, and ends within a time that --retries bounds. Devices
// that each break one assumption show that it is needed: they fool the host.
#include "FlashImage.h"
#include "upload/UploadSession.h"

#include <QSet>
#include <QTest>

#include <deque>
#include <limits>
#include <map>
#include <random>

namespace {

constexpr qint64 Never = std::numeric_limits<qint64>::max();
constexpr qint64 BoundMs = HostExchange::defaultTurnaroundBoundMs;
// Bytes that make replies: stray and garbled bytes are never one of them.
const QByteArray ReplyBytes = "\rOKNVF1";

enum class Broken { Nothing, AnswersTwice, AnswersLate, ForgetsRecords, ForgesReplies };

struct Behaviour {
    qint64 fastMs = 0;
    qint64 slowMs = 0; // the turnaround jumps to up to this, as a slow erase does
    double slowShare = 0;
    bool queues = true; // input that arrives while it works waits; otherwise it is lost
    double loseMessage = 0;
    double loseReply = 0;
    double refuse = 0;
    double spoilReply = 0;
    qint64 strayGapMs = 0; // mean gap between stray bytes on an idle line; 0: none
    bool twoLine = false;
    bool restartOnEnd = false;
    qint64 eraseMs = 0; // busy this long after its programming-mode reply
    qint64 boundMs = BoundMs; // it answers within this, or loses the message
    Broken broken = Broken::Nothing;
};

// A device that works on one message at a time, with a scripted clock.
class ScriptedDevice {
public:
    ScriptedDevice(const Behaviour& behaviour, quint32 seed)
        : behaviour(behaviour), random(seed)
    {
        planStray(0);
    }

    void receive(const QByteArray& message, qint64 atMs)
    {
        if (restarted)
            return;
        if (chance(behaviour.loseMessage) || (!behaviour.queues && atMs < busyUntilMs)) {
            ++lost;
            return;
        }
        inbox.push_back({message, atMs});
    }

    qint64 nextEventMs() const
    {
        qint64 next = outgoing.empty() ? nextStrayMs : std::min(nextStrayMs, outgoing.begin()->first);
        if (!inbox.empty())
            next = std::min(next, std::max(inbox.front().atMs, busyUntilMs));
        return next;
    }

    // What reaches the host by `nowMs`.
    QByteArray run(qint64 nowMs)
    {
        while (!inbox.empty() && std::max(inbox.front().atMs, busyUntilMs) <= nowMs) {
            const Incoming message = inbox.front();
            inbox.pop_front();
            work(message);
        }
        QByteArray due;
        while (!outgoing.empty() && outgoing.begin()->first <= nowMs) {
            due += outgoing.begin()->second;
            outgoing.erase(outgoing.begin());
        }
        if (nextStrayMs <= nowMs) {
            if (outgoing.empty() && inbox.empty() && busyUntilMs <= nowMs)
                due += stray();
            planStray(nowMs);
        }
        return due;
    }

    const FlashImage& flash() const { return image; }
    // Messages and replies it lost, for whatever reason, and replies later
    // than the host's first retransmission: to the host, each looks lost.
    int losses() const { return lost; }
    // The time it spent on the first copy of each message, erasing included.
    qint64 workMs() const { return worked; }

private:
    struct Incoming {
        QByteArray bytes;
        qint64 atMs;
    };

    bool chance(double share) { return share > 0 && std::uniform_real_distribution<>(0, 1)(random) < share; }
    qint64 upTo(qint64 highest) { return std::uniform_int_distribution<qint64>(0, highest)(random); }

    void planStray(qint64 nowMs)
    {
        nextStrayMs = behaviour.strayGapMs > 0
                          ? nowMs + 1 + qint64(std::exponential_distribution<>(1.0 / double(behaviour.strayGapMs))(random))
                          : Never;
    }

    char stray()
    {
        char byte;
        do
            byte = char(upTo(255));
        while (ReplyBytes.contains(byte));
        return byte;
    }

    void work(const Incoming& message)
    {
        const qint64 startMs = std::max(message.atMs, busyUntilMs);
        const qint64 slowest = behaviour.broken == Broken::AnswersLate ? 2 * behaviour.boundMs : behaviour.slowMs;
        const qint64 turnaround = chance(behaviour.slowShare) ? upTo(slowest) : upTo(behaviour.fastMs);
        busyUntilMs = startMs + turnaround;
        if (!seen.contains(message.bytes)) {
            seen.insert(message.bytes);
            worked += turnaround;
        }
        QByteArray reply = answer(message.bytes);
        const qint64 replyMs = busyUntilMs;
        if (message.bytes == "F1\r" && programming) {
            busyUntilMs += behaviour.eraseMs;
            worked += behaviour.eraseMs;
        }
        // A device that would answer past the bound loses the message instead.
        const bool late = replyMs > message.atMs + behaviour.boundMs - 1;
        if (reply.isEmpty())
            return;
        if (chance(behaviour.loseReply) || (late && behaviour.broken != Broken::AnswersLate)) {
            ++lost;
            return;
        }
        lost += replyMs - message.atMs > HostExchange::retransmissionMs;
        outgoing.insert({replyMs, spoil(reply)});
        if (behaviour.broken == Broken::AnswersTwice && chance(0.3))
            outgoing.insert({replyMs + 1 + upTo(behaviour.boundMs / 2), reply});
    }

    QByteArray answer(const QByteArray& message)
    {
        if (message == "V\r")
            return reply("V1.00\x10");
        if (message == "F1\r") {
            programming = true;
            image = FlashImage();
            return reply("F1");
        }
        if (!programming)
            return QByteArray();
        if (!FlashImage::wellFormed(message) || chance(behaviour.refuse))
            return reply("NO");
        if (!(behaviour.broken == Broken::ForgetsRecords && chance(0.2)))
            image.apply(message);
        if (message.at(3) == 0x01 && behaviour.restartOnEnd) {
            restarted = true;
            return QByteArray();
        }
        return reply("");
    }

    QByteArray reply(const QByteArray& payload) const
    {
        if (payload.isEmpty())
            return "OK\r";
        return payload + (behaviour.twoLine ? "\rOK\r" : "OK\r");
    }

    // One byte lost or garbled, never a carriage return, never into a byte
    // that makes a reply; the broken device turns a refusal into an acknowledgement.
    QByteArray spoil(QByteArray reply)
    {
        if (behaviour.broken == Broken::ForgesReplies && reply.startsWith("NO") && chance(0.5))
            return "OK\r";
        if (!chance(behaviour.spoilReply))
            return reply;
        qsizetype at;
        do
            at = qsizetype(upTo(reply.size() - 1));
        while (reply.at(at) == '\r');
        if (chance(0.5))
            reply.remove(at, 1);
        else
            reply[at] = stray();
        return reply;
    }

    Behaviour behaviour;
    std::mt19937 random;
    std::deque<Incoming> inbox;
    std::multimap<qint64, QByteArray> outgoing;
    FlashImage image;
    qint64 busyUntilMs = 0;
    qint64 worked = 0;
    QSet<QByteArray> seen;
    int lost = 0;
    qint64 nextStrayMs = Never;
    bool programming = false;
    bool restarted = false;
};

struct Conversation {
    QByteArrayList records;
    Behaviour behaviour;
    int retries = 3;
};

Conversation generate(quint32 seed, Broken broken)
{
    std::mt19937 random(seed);
    const auto share = [&random](double highest) { return std::uniform_real_distribution<>(0, highest)(random); };
    const auto number = [&random](int lowest, int highest) { return std::uniform_int_distribution<>(lowest, highest)(random); };
    Conversation conversation;
    quint16 address = 0x0100;
    const int dataRecords = number(1, 6);
    for (int index = 0; index < dataRecords; ++index) {
        if (index > 0 && number(0, 5) == 0)
            conversation.records.append(FlashImage::record(0x04, 0, QByteArray::fromHex("0000")));
        QByteArray data(number(1, 8), '\0');
        for (char& byte : data)
            byte = char(number(0, 255));
        conversation.records.append(FlashImage::record(0x00, address, data));
        address = quint16(address + data.size());
    }
    if (number(0, 9) < 7)
        conversation.records.append(FlashImage::record(0x01, 0, QByteArray()));
    Behaviour& device = conversation.behaviour;
    device.fastMs = number(0, 400);
    device.slowMs = number(0, int(BoundMs));
    device.slowShare = share(0.3);
    device.queues = number(0, 1) == 1;
    device.loseMessage = share(0.3);
    device.loseReply = share(0.2);
    device.refuse = share(0.3);
    device.spoilReply = share(0.3);
    device.strayGapMs = number(0, 2) == 0 ? number(20, 2000) : 0;
    device.twoLine = number(0, 1) == 1;
    device.restartOnEnd = number(0, 1) == 1;
    device.broken = broken;
    conversation.retries = number(2, 8);
    return conversation;
}

// An ordinary board on an ordinary line: up to one message or reply in
// twenty lost, an answer within 50 ms and now and then a record of up to a
// second (a sector erase), often an erase of up to 3 s after the
// programming-mode reply, input that arrives while it works queued or lost,
// one line or two, and the default retries; with `boundMs`, a board that
// states that it answers within it (and loses what it cannot answer in
// time, input during a longer erase above all). Every upload must succeed, within ordinaryBoundMs().
Conversation generateOrdinary(quint32 seed, std::optional<qint64> boundMs = std::nullopt)
{
    Conversation conversation = generate(seed, Broken::Nothing);
    std::mt19937 random(seed ^ 0x5bd1e995u);
    const auto share = [&random](double highest) { return std::uniform_real_distribution<>(0, highest)(random); };
    const auto upTo = [&random](qint64 highest) { return std::uniform_int_distribution<qint64>(0, highest)(random); };
    Behaviour& device = conversation.behaviour;
    device.boundMs = boundMs.value_or(BoundMs);
    device.fastMs = upTo(50);
    device.slowMs = std::min<qint64>(1000, device.boundMs - 1);
    device.slowShare = share(0.1);
    device.eraseMs = upTo(1) == 1 ? upTo(3000) : 0;
    // A board that states a bound tighter than its erase loses what comes
    // meanwhile: queued, it would answer later than it says.
    if (boundMs && device.eraseMs >= *boundMs)
        device.queues = false;
    device.loseMessage = share(0.05);
    device.loseReply = share(0.05);
    device.refuse = 0;
    device.spoilReply = 0;
    device.strayGapMs = 0;
    conversation.retries = UploadSession::Settings().retries;
    return conversation;
}

struct Ending {
    bool succeeded = false;
    bool imageMatches = false;
    bool commandAmongRecords = false;
    bool stalled = false;
    qint64 endMs = 0;
    int losses = 0;
    qint64 deviceWorkMs = 0;
};

UploadSession::Settings settingsOf(const Conversation& conversation)
{
    return {conversation.retries, false, conversation.behaviour.boundMs};
}

Ending converse(const Conversation& conversation, quint32 seed)
{
    ScriptedDevice device(conversation.behaviour, seed);
    qint64 now = 0;
    Ending ending;
    UploadSession* running = nullptr;
    UploadSession session(conversation.records, settingsOf(conversation), [&](const QByteArray& bytes) {
        using State = UploadSession::State;
        const State state = running->state();
        if ((state == State::AwaitingRecord || state == State::AwaitingLastReply || state == State::Pausing)
            && (bytes == "V\r" || bytes == "F1\r"))
            ending.commandAmongRecords = true;
        device.receive(bytes, now);
        return true;
    });
    running = &session;
    session.start(now);
    while (!session.finished()) {
        if (session.state() == UploadSession::State::Confirming) {
            session.confirm(true, now);
            continue;
        }
        const qint64 due = session.nextDueMs().value_or(Never);
        if (due == Never) {
            ending.stalled = true;
            return ending;
        }
        now = std::max(now, std::min(due, device.nextEventMs()));
        // qumo-upload reads the port before each due moment, as a poll does when bytes come.
        const QByteArray bytes = device.run(now);
        const bool dueNow = session.nextDueMs().value_or(Never) <= now;
        if (!bytes.isEmpty() || dueNow)
            session.received(bytes, now);
        if (dueNow && session.nextDueMs().value_or(Never) <= now)
            session.tick(now);
    }
    ending.endMs = now;
    ending.losses = device.losses();
    ending.deviceWorkMs = device.workMs();
    ending.succeeded = session.state() == UploadSession::State::Succeeded;
    ending.imageMatches = device.flash().contents() == FlashImage::ofRecords(conversation.records).contents();
    return ending;
}

qint64 longestUploadMs(const Conversation& conversation)
{
    // The version query, the programming command and every record.
    return qint64(conversation.records.size() + 2) * UploadSession::longestItemMs(settingsOf(conversation))
           + HostExchange::pauseBeforeFirstRecordMs;
}

// What an ordinary upload may take: the device's work on each message's
// first copy and the pause, and for each thing lost, and once more for the
// end record, at most the longest retransmission wait and one quiet line,
// copies included: a loss is not paid again on every record after it.
qint64 ordinaryBoundMs(const Conversation& conversation, const Ending& ending)
{
    const qint64 perLossMs = HostExchange::longestRetransmissionMs + conversation.behaviour.boundMs + 1;
    return HostExchange::pauseBeforeFirstRecordMs + ending.deviceWorkMs + qint64(ending.losses + 1) * perLossMs;
}

int conversationsToRun()
{
    bool ok = false;
    const int asked = qEnvironmentVariableIntValue("QUMO_PROPERTY_CONVERSATIONS", &ok);
    return ok && asked > 0 ? asked : 100'000;
}

} // namespace

Q_DECLARE_METATYPE(Broken)

class ExchangePropertyTest : public QObject {
    Q_OBJECT
private slots:
    void devicesWithinTheAssumptions();
    void ordinaryDevicesAlwaysSucceed_data();
    void ordinaryDevicesAlwaysSucceed();
    void devicesBreakingOneAssumption_data();
    void devicesBreakingOneAssumption();
};

void ExchangePropertyTest::devicesWithinTheAssumptions()
{
    const int total = conversationsToRun();
    int succeeded = 0;
    for (int index = 0; index < total; ++index) {
        const quint32 seed = quint32(index) * 7919u + 1;
        const Conversation conversation = generate(seed, Broken::Nothing);
        const Ending ending = converse(conversation, seed);
        const QByteArray where = "seed " + QByteArray::number(seed);
        QVERIFY2(!ending.stalled, where);
        QVERIFY2(!ending.succeeded || ending.imageMatches, where + ": success with a wrong image");
        QVERIFY2(!ending.commandAmongRecords, where + ": a command went out after programming mode");
        QVERIFY2(ending.endMs <= longestUploadMs(conversation),
                 where + ": ended at " + QByteArray::number(ending.endMs) + " ms");
        succeeded += ending.succeeded;
    }
    qInfo("%d conversations, %d succeeded", total, succeeded);
    // Most devices are hard but not hopeless: the property is not kept by giving up.
    QVERIFY2(succeeded > total / 3, qPrintable(QString::number(succeeded)));
}

void ExchangePropertyTest::ordinaryDevicesAlwaysSucceed_data()
{
    QTest::addColumn<qint64>("boundMs"); // 0: the default bound
    QTest::newRow("default bound") << qint64(0);
    QTest::newRow("a stated bound of 100 ms to 1 s") << qint64(1);
}

void ExchangePropertyTest::ordinaryDevicesAlwaysSucceed()
{
    QFETCH(qint64, boundMs);
    const int total = conversationsToRun();
    qint64 longestMs = 0;
    double worstShare = 0;
    for (int index = 0; index < total; ++index) {
        const quint32 seed = quint32(index) * 6007u + 11;
        std::optional<qint64> stated;
        if (boundMs > 0)
            stated = 100 + qint64(seed % 901);
        const Conversation conversation = generateOrdinary(seed, stated);
        const Ending ending = converse(conversation, seed);
        const QByteArray where = "seed " + QByteArray::number(seed);
        QVERIFY2(ending.succeeded && ending.imageMatches, where + ": an ordinary device's upload failed");
        const qint64 allowedMs = ordinaryBoundMs(conversation, ending);
        QVERIFY2(ending.endMs <= allowedMs, where + ": ended at " + QByteArray::number(ending.endMs) + " ms, "
                                                + QByteArray::number(ending.losses) + " losses, allowed "
                                                + QByteArray::number(allowedMs) + " ms");
        longestMs = std::max(longestMs, ending.endMs);
        worstShare = std::max(worstShare, double(ending.endMs) / double(allowedMs));
    }
    qInfo("%d ordinary conversations, all succeeded, the longest in %lld ms, at most %.1f %% of the time allowed",
          total, longestMs, 100 * worstShare);
}

void ExchangePropertyTest::devicesBreakingOneAssumption_data()
{
    QTest::addColumn<Broken>("broken");
    QTest::newRow("a message answered twice") << Broken::AnswersTwice;
    QTest::newRow("answers later than the bound") << Broken::AnswersLate;
    QTest::newRow("an acknowledged record not written") << Broken::ForgetsRecords;
    QTest::newRow("a refusal spoilt into an acknowledgement") << Broken::ForgesReplies;
}

void ExchangePropertyTest::devicesBreakingOneAssumption()
{
    QFETCH(Broken, broken);
    int fooled = 0;
    const int total = std::max(1, conversationsToRun() / 20);
    for (int index = 0; index < total; ++index) {
        const quint32 seed = quint32(index) * 104729u + 3;
        const Conversation conversation = generate(seed, broken);
        const Ending ending = converse(conversation, seed);
        fooled += ending.succeeded && !ending.imageMatches;
    }
    qInfo("%d of %d conversations ended in success with a wrong image", fooled, total);
    QVERIFY(fooled > 0);
}

QTEST_APPLESS_MAIN(ExchangePropertyTest)
#include "tst_exchangeproperty.moc"
