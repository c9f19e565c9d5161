// Every behaviour of a device that keeps the four assumptions of
// ReplyAttribution.h, explored exhaustively for small files against the
// window's upload steps (the ones TForm1's handlers call) in scripted time.
// The window is played as TForm1 and its loop are: the driver's poll every
// 50 ms, raising the handler when it read bytes, and when it found none
// once that ends a line left quiet for late answers; the retransmission
// timer, rearmed at each tick and kept by a switch-on while it runs; the
// 400 ms pause, which blocks polls, ticks and the person; boxes that keep
// the loop running, answered by a person at scripted moments (at once, or
// after the bound, so that every late reply comes while a box is open; No
// and Upload clicked again). A poll and a tick due at the same moment are
// tried in both orders. A depth-first search copies the whole world at
// every choice; the budget bounds how many choices differ from a prompt,
// faithful device and a prompt person who says Yes. What is checked comes
// from the device and from what the person saw: "Upload complete" only
// with the file's image in the device's flash, no command after the first
// record reached it, one question for each click of Upload, and never a
// window that waits for good with no box to say why.
#include "ModelDevice.h"
#include "app/steps/UploadSteps.h"
#include "firmware/FirmwareFile.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <optional>

namespace {

using namespace ModelDevice;
using Box = UploadSteps::Box;

constexpr qint64 PollMs = 50;
constexpr qint64 TimerMs = 500;
constexpr qint64 BoundMs = HostExchange::defaultTurnaroundBoundMs;
// The person's moments, off the poll's grid: a prompt answer, and one that
// outlasts every late reply.
constexpr qint64 PromptAnswerMs = 120;
constexpr qint64 SlowAnswerMs = BoundMs + 520;

// How the person answers a question, in the order of the search's answers.
enum class Person { SaysYes, SaysYesLate, DeclinesAndClicksAgain };

struct Scope {
    QByteArrayList records;
    int budget;
    bool twoLine;
    bool answersCommandsTwice;
    // Followed instead of every device's choice, and then the person answers
    // each question as `person` says, or Yes at once.
    const Path* path = nullptr;
    QList<Person> person = {};
    // The most copies of commands and records the device may take up in
    // all (0: any number), for a cost that must not multiply.
    int mostCopies = 0;
};

// The window around the steps: what TForm1 and its loop hold.
struct WindowSide {
    QByteArray receivedText;
    bool timerRunning = false;
    qint64 timerDueMs = Never;
    qint64 pauseUntilMs = Never;
    struct OpenBox {
        Box box;
        qint64 answerAtMs = Never;
        bool yes = true;
    };
    std::vector<OpenBox> boxes; // innermost last
    // A box was shown and the person's answer is not chosen yet.
    bool answerToChoose = false;
    // The person clicks Upload then if it is enabled.
    qint64 uploadClickAtMs = Never;
    bool uploadEnabled = true;
    int uploadClicks = 0;
    // Yes was said and the upload has not completed since.
    bool confirmed = false;
    // A question opened over another, or after a Yes in the same upload.
    bool askedAgain = false;
    int questions = 0;
    int completions = 0;
    bool completedWrongly = false;
    // As it stood when "Upload complete" first showed.
    bool commandAmongRecordsBeforeCompletion = false;
    // The last poll that brought bytes (the driver says a poll found
    // nothing only at the polls that did not), and the last that did not.
    qint64 bytesReadAtMs = -1;
    qint64 nothingReadAtMs = -1;
    // The moment at which a poll and a tick due together were put in order.
    qint64 orderedAtMs = -1;
    bool tickFirst = false;
};

struct World {
    UploadSteps steps;
    FarEnd far;
    WindowSide window;
    qint64 now = 0;
    int spent = 0;
    QHash<QString, int> copiesTakenUp;
};

// What the steps ask of the window, done to a world.
class ScriptedWindow final : public UploadSteps::Window {
public:
    ScriptedWindow(World& world, const FirmwareLineList& lines, const QByteArray& version)
        : world(world), lines(lines), version(version)
    {
    }
    qint64 elapsedMs() const override { return world.now; }
    void write(const QByteArray& bytes) override { world.far.device.receive(bytes, world.now); }
    void setTimerEnabled(bool enabled) override
    {
        WindowSide& side = world.window;
        if (!enabled)
            side.timerRunning = false;
        else if (!side.timerRunning) {
            side.timerRunning = true;
            side.timerDueMs = world.now + TimerMs;
        }
    }
    void resetProgress() override {}
    void stepProgress() override {}
    void showVersion(const QByteArray&) override {}
    void setUploadEnabled(bool enabled) override { world.window.uploadEnabled = enabled; }
    void focusUpload() override {}
    void discardUnfinishedLine() override { world.window.receivedText.clear(); }
    const FirmwareLineList& firmwareLines() const override { return lines; }
    const QByteArray& newVersion() const override { return version; }

private:
    World& world;
    const FirmwareLineList& lines;
    const QByteArray& version;
};

FirmwareLineList linesOf(const QByteArrayList& records, const QByteArray& version)
{
    QByteArray text;
    for (const QByteArray& record : records)
        text += record.toHex().toUpper() + "\r\n";
    text += version;
    FirmwareFile::TCheckedText checked = FirmwareFile::checkText(TextLines::split(text));
    return checked.fault == FirmwareFile::TFault::None ? std::move(checked.lines) : FirmwareLineList();
}

class Explorer {
public:
    explicit Explorer(const Scope& scope)
        : scope(scope), lines(linesOf(scope.records, version)),
          expected(FlashImage::ofRecords(scope.records).contents())
    {
    }

    std::optional<Violation> run()
    {
        World world;
        QStringList path;
        clickUpload(world);
        explore(world, path);
        return found;
    }
    bool filesLoaded() const { return lines.size() == scope.records.size() + 1; }
    qint64 states = 0;
    qint64 endings = 0;
    int mostCopiesSeen = 0;
    // Reads that brought a version reply while the question was open.
    qint64 versionRepliesWhileAsking = 0;

private:
    // No path within the budget may take longer: each item's copies, each
    // choice's worst wait (a reply at the bound after the longest gap
    // between copies), the pause and the person's slow answers.
    qint64 longestUploadMs() const
    {
        const qint64 items = scope.records.size() + 2;
        return (items + scope.budget) * (BoundMs + HostExchange::longestRetransmissionMs)
               + HostExchange::pauseBeforeFirstRecordMs + 3 * SlowAnswerMs;
    }

    void fail(const QString& what, const QStringList& path)
    {
        if (!found)
            found = Violation{what, path};
    }

    ScriptedWindow windowOf(World& world) { return ScriptedWindow(world, lines, version); }

    void clickUpload(World& world)
    {
        WindowSide& side = world.window;
        side.uploadClickAtMs = Never;
        ++side.uploadClicks;
        side.receivedText.clear();
        ScriptedWindow window = windowOf(world);
        world.steps.uploadClicked(window);
        follow(world);
    }

    // As TForm1::FollowSteps, up to a box or the pause, which the world
    // then holds until the person or the clock ends it.
    void follow(World& world)
    {
        ScriptedWindow window = windowOf(world);
        switch (world.steps.proceed(window)) {
        case UploadSteps::Next::Nothing:
            return;
        case UploadSteps::Next::ShowBox:
            shown(world, world.steps.openBox());
            return;
        case UploadSteps::Next::Pause:
            world.window.pauseUntilMs = world.now + HostExchange::pauseBeforeFirstRecordMs;
            return;
        }
    }

    void shown(World& world, Box box)
    {
        WindowSide& side = world.window;
        side.boxes.push_back({box});
        side.answerToChoose = true;
        if (box == Box::Confirmation) {
            ++side.questions;
            const auto isQuestion = [](const WindowSide::OpenBox& open) { return open.box == Box::Confirmation; };
            const bool overAnother = std::any_of(side.boxes.begin(), side.boxes.end() - 1, isQuestion);
            side.askedAgain |= overAnother || side.confirmed;
        }
        if (box == Box::Completion)
            side.confirmed = false;
        if (box == Box::Completion && side.completions++ == 0) {
            side.completedWrongly = world.far.device.image.contents() != expected;
            side.commandAmongRecordsBeforeCompletion = world.far.device.commandAmongRecords;
        }
    }

    void explore(World& world, QStringList& path)
    {
        ++states;
        while (!found) {
            WindowSide& side = world.window;
            if (side.answerToChoose) {
                answers(world, path);
                return;
            }
            const bool paused = side.pauseUntilMs != Never;
            const qint64 work = world.far.device.nextWorkMs();
            const qint64 poll = paused ? Never : world.far.line.nextPollMs(world.now, PollMs);
            const qint64 quietPoll = paused ? Never : emptyPollEndingQuietLine(world);
            const qint64 tick = paused || !side.timerRunning ? Never : side.timerDueMs;
            const qint64 answer = paused || side.boxes.empty() ? Never : side.boxes.back().answerAtMs;
            const qint64 click = paused ? Never : side.uploadClickAtMs;
            const qint64 next = std::min({work, side.pauseUntilMs, poll, quietPoll, tick, answer, click});
            if (settled(world)) {
                finish(world, path);
                return;
            }
            if (next == Never) {
                fail(QStringLiteral("waits for good with no box open"), path);
                return;
            }
            world.now = std::max(world.now, next);
            if (world.now > longestUploadMs()) {
                fail(QStringLiteral("still going at %1 ms").arg(world.now), path);
                return;
            }
            ScriptedWindow window = windowOf(world);
            if (work == next) {
                deviceChoices(world, path);
                return;
            }
            if (side.pauseUntilMs == next) {
                side.pauseUntilMs = Never;
                world.steps.pauseOver(window);
                follow(world);
            } else if (answer == next) {
                const WindowSide::OpenBox closed = side.boxes.back();
                side.boxes.pop_back();
                if (closed.box == Box::Confirmation && !closed.yes)
                    side.uploadClickAtMs = world.now + 1000;
                side.confirmed |= closed.box == Box::Confirmation && closed.yes;
                world.steps.boxClosed(closed.yes, window);
                follow(world);
            } else if (click == next) {
                if (side.uploadEnabled)
                    clickUpload(world);
                else
                    side.uploadClickAtMs = Never;
            } else if (poll == next && tick == next && side.orderedAtMs != next) {
                tieOrders(world, path);
                return;
            } else if (poll == next && !(tick == next && side.tickFirst)) {
                const QByteArray bytes = world.far.line.read(world.now);
                const auto isQuestion = [](const WindowSide::OpenBox& open) { return open.box == Box::Confirmation; };
                if (bytes.contains("V1.00") && std::any_of(side.boxes.begin(), side.boxes.end(), isQuestion))
                    ++versionRepliesWhileAsking;
                side.receivedText += bytes;
                side.bytesReadAtMs = world.now;
                world.steps.received(side.receivedText, window);
                follow(world);
            } else if (quietPoll == next && tick != next) {
                // Before or after a tick at the same moment alike: a tick
                // sends nothing on a quiet line, and a copy sent here rearms it.
                side.nothingReadAtMs = world.now;
                world.steps.nothingReceived(side.receivedText, window);
                follow(world);
            } else {
                side.timerDueMs = world.now + TimerMs;
                world.steps.timerTicked(window);
                follow(world);
            }
        }
    }

    // The first poll that finds nothing and ends a line left quiet: the
    // steps ignore every other such poll, so only this one is played.
    static qint64 emptyPollEndingQuietLine(const World& world)
    {
        if (!world.steps.leavingLineQuiet())
            return Never;
        const qint64 from = std::max(world.now, world.steps.quietAtMs().value_or(world.now));
        qint64 at = (from + PollMs - 1) / PollMs * PollMs;
        while (at == world.window.bytesReadAtMs || at <= world.window.nothingReadAtMs)
            at += PollMs;
        return at;
    }

    // Nothing more can reach the device or come back from it once the
    // upload is complete and its box closed.
    bool settled(const World& world) const
    {
        const WindowSide& side = world.window;
        const Device& device = world.far.device;
        const bool silentDevice = device.restarted || (device.inbox.empty() && world.far.line.arrivals.empty());
        return side.completions > 0 && side.boxes.empty() && side.pauseUntilMs == Never && !side.answerToChoose
               && side.uploadClickAtMs == Never && silentDevice && (device.restarted || !side.timerRunning);
    }

    void finish(const World& world, const QStringList& path)
    {
        ++endings;
        const WindowSide& side = world.window;
        // A version reply that answers nothing asks again when no confirmed
        // upload goes on, as it always did: beyond the first assumption, the
        // window is held to its promises within the upload only.
        const bool whole = !scope.answersCommandsTwice;
        if (side.askedAgain)
            fail(QStringLiteral("asked again while asking or after Yes"), path);
        if (side.completedWrongly)
            fail(QStringLiteral("\"Upload complete\" with a wrong image"), path);
        if (whole ? world.far.device.commandAmongRecords : side.commandAmongRecordsBeforeCompletion)
            fail(QStringLiteral("a command reached the device after a record"), path);
        if (whole && side.questions > side.uploadClicks)
            fail(QStringLiteral("%1 questions for %2 clicks").arg(side.questions).arg(side.uploadClicks), path);
        int copies = 0;
        for (const int taken : world.copiesTakenUp)
            copies += taken;
        mostCopiesSeen = std::max(mostCopiesSeen, copies);
        if (scope.mostCopies > 0 && copies > scope.mostCopies)
            fail(QStringLiteral("%1 copies reached the device, more than %2").arg(copies).arg(scope.mostCopies), path);
        if (scope.path && !scope.path->unreached(world.copiesTakenUp).isEmpty())
            fail(QStringLiteral("never reached ") + scope.path->unreached(world.copiesTakenUp).join(u','), path);
    }

    template<typename Change>
    void tryChoice(const World& world, QStringList& path, const QString& what, int cost, Change change)
    {
        if (found || world.spent + cost > scope.budget)
            return;
        World next = world;
        next.spent += cost;
        change(next);
        path.append(what);
        explore(next, path);
        path.removeLast();
    }

    // The person's answers to the box just shown.
    void answers(World& world, QStringList& path)
    {
        world.window.answerToChoose = false;
        const Box box = world.window.boxes.back().box;
        const QString name = box == Box::Confirmation ? QStringLiteral("question") : QStringLiteral("box");
        struct Answer {
            qint64 afterMs;
            bool yes;
            int cost;
            const char* what;
        };
        const Answer all[] = {{PromptAnswerMs, true, 0, " answered"},
                              {SlowAnswerMs, true, 1, " answered late"},
                              {PromptAnswerMs, false, 1, " declined, Upload again"}};
        const bool question = box == Box::Confirmation;
        const Person scripted = question ? scope.person.value(world.window.questions - 1) : Person::SaysYes;
        for (const Answer& answer : all) {
            if ((!answer.yes && !question) || (scope.path && &answer != &all[int(scripted)]))
                continue;
            tryChoice(world, path, QStringLiteral("%1@%2%3").arg(name).arg(world.now).arg(answer.what), answer.cost,
                      [answer](World& w) {
                          w.window.boxes.back().answerAtMs = w.now + answer.afterMs;
                          w.window.boxes.back().yes = answer.yes;
                      });
        }
    }

    void tieOrders(World& world, QStringList& path)
    {
        for (const bool tickFirst : {false, true})
            tryChoice(world, path,
                      QString::fromLatin1(tickFirst ? "tick before poll@%1" : "poll before tick@%1").arg(world.now), 0,
                      [tickFirst](World& w) {
                          w.window.orderedAtMs = w.now;
                          w.window.tickFirst = tickFirst;
                      });
    }

    void deviceChoices(World& world, QStringList& path)
    {
        const Manner manner{scope.twoLine, PollMs, scope.answersCommandsTwice};
        const std::optional<std::vector<Choice>> options =
            nextChoices(scope.path, world.far.device, world.now, scope.budget - world.spent, manner, scope.records,
                        world.copiesTakenUp);
        if (!options) {
            fail(QStringLiteral("no device within the assumptions does the next step"), path);
            return;
        }
        for (const Choice& choice : *options)
            tryChoice(world, path, choice.what, choice.cost, [&choice](World& w) {
                w.far.device.inbox.pop_front();
                choice.change(w.far);
            });
    }

    Scope scope;
    const QByteArray version = "1.23";
    FirmwareLineList lines;
    QByteArray expected;
    std::optional<Violation> found;
};

} // namespace

Q_DECLARE_METATYPE(QList<Person>)

class WindowModelCheckTest : public QObject {
    Q_OBJECT
private slots:
    void everyDeviceWithinTheAssumptions_data();
    void everyDeviceWithinTheAssumptions();
    void namedPaths_data();
    void namedPaths();
};

void WindowModelCheckTest::everyDeviceWithinTheAssumptions_data()
{
    const QByteArray end = FlashImage::record(0x01, 0, QByteArray());
    const QByteArrayList two = {FlashImage::record(0x00, 0x0100, "\x11\x22"),
                                FlashImage::record(0x00, 0x0102, "\x33"), end};
    QTest::addColumn<QByteArrayList>("records");
    QTest::addColumn<int>("budget");
    QTest::addColumn<bool>("twoLine");
    QTest::addColumn<bool>("answersCommandsTwice");
    // Three choices hold the late copy's version reply while the question
    // is open (its first answer late, the copy's late, the person slow). The
    // sanitizer build, some twenty times slower, searches two choices deep.
    const int budget = qEnvironmentVariableIsSet("QUMO_MODEL_CHECK_SMALL_ONLY") ? 2 : 3;
    QTest::newRow("two records and the end, one line") << two << budget << false << false;
    QTest::newRow("two records and the end, two lines") << two << budget << true << false;
    // Beyond the first assumption, a version or "F1" reply that answers
    // nothing: the window must still ask once and send nothing but records
    // after the programming mode's reply. Two choices hold a second answer
    // while the question is open and one after its Yes.
    QTest::newRow("commands answered twice, one line") << two << 2 << false << true;
}

void WindowModelCheckTest::everyDeviceWithinTheAssumptions()
{
    QFETCH(QByteArrayList, records);
    QFETCH(int, budget);
    QFETCH(bool, twoLine);
    QFETCH(bool, answersCommandsTwice);
    QElapsedTimer clock;
    clock.start();
    Explorer explorer({records, budget, twoLine, answersCommandsTwice});
    QVERIFY(explorer.filesLoaded());
    const std::optional<Violation> violation = explorer.run();
    qInfo("%lld states explored, %lld endings, %lld reads of a version reply while asking, %lld ms", explorer.states,
          explorer.endings, explorer.versionRepliesWhileAsking, clock.elapsed());
    if (violation)
        QFAIL(qPrintable(violation->text()));
    // The scope holds the late copy's reply that once asked a second time.
    QVERIFY(explorer.versionRepliesWhileAsking > 0);
}

void WindowModelCheckTest::namedPaths_data()
{
    QTest::addColumn<NamedPath>("named");
    QTest::addColumn<QList<Person>>("person");
    QTest::addColumn<int>("mostCopies");
    for (const NamedPath& named : replayedPaths())
        QTest::newRow(named.name) << named << QList<Person>() << 0;
    // The person declines and clicks Upload again off the poll's grid, so
    // that the version query's copies go out between polls; the second is
    // answered 1 ms inside the bound, read at the next poll, while the
    // person declines once more.
    const Path lateVersion({{"V", 2, {.afterWriteMs = HostExchange::defaultTurnaroundBoundMs - 1}}});
    QTest::newRow("version query answered at the bound after Upload again")
        << NamedPath{"", lateVersion, false}
        << QList<Person>{Person::DeclinesAndClicksAgain, Person::DeclinesAndClicksAgain} << 0;
    // A board that erases after programming mode loses the first record's
    // first two copies; the answer to the third may be a late answer to
    // either, and that doubt lasts until the line is left quiet. Carried
    // with a copy more for every record, it would cost each of the 300.
    constexpr int Records = 300;
    const Path erasing({{"r0", 1, {.fate = Handling::Fate::Lost}}, {"r0", 2, {.fate = Handling::Fate::Lost}}});
    QTest::newRow("a board erasing after programming mode, 300 records")
        << NamedPath{"", erasing, false, Records} << QList<Person>() << 2 + Records + 1 + 2 + 120;
}

// The search along one path of the device's on a longer file, a poll and a
// tick due together still tried in both orders: the same assertions.
void WindowModelCheckTest::namedPaths()
{
    QFETCH(NamedPath, named);
    QFETCH(QList<Person>, person);
    QFETCH(int, mostCopies);
    const int personCost = int(person.size() - person.count(Person::SaysYes));
    Explorer explorer({recordsOfSixteenBytes(named.records, named.endRecord), named.path.cost() + personCost,
                       named.twoLine, false, &named.path, person, mostCopies});
    QVERIFY(explorer.filesLoaded());
    if (const std::optional<Violation> violation = explorer.run())
        QFAIL(qPrintable(violation->text()));
    qInfo("%lld endings, at most %d copies reached the device", explorer.endings, explorer.mostCopiesSeen);
}

QTEST_APPLESS_MAIN(WindowModelCheckTest)
#include "tst_windowmodelcheck.moc"
