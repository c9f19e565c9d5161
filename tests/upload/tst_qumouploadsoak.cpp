// Many whole runs of qumo-upload against the simulated bootloader, each
// device with faults of its own: a run may fail on a hostile device, but it
// must never report success while the device's flash differs from the file's
// image, and it must always end by itself. The devices stay within what the
// host's reply attribution assumes, above all an answer within 2 s of the
// message being written, queueing included. QUMO_SOAK_ROUNDS sets how many
// rounds of profiles run (one by default), QUMO_SOAK_SEED their seeds.
#include "FirmwareFixture.h"
#include "PtyDevice.h"
#include "SimulatedBootloader.h"
#include "UploadProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <random>

namespace {

constexpr int Port = 12;

struct Profile {
    const char* name;
    QStringList options;
    int fewestRecords;
    int mostRecords;
    // Whether a device this hostile may make the upload give up.
    bool mayFail;
};

// Record counts stay small where each record costs a second or more. Slow
// devices that queue what arrives while they work are kept moderate: a copy
// waits behind the one before it, and both must be answered within the
// bound. Copies go out at twice the slowest turnaround seen.
const QList<Profile> Profiles{
    {"clean", {}, 10, 60, false},
    {"dropped replies", {"--drop", "0.15"}, 8, 20, true},
    {"refused records", {"--reject", "0.2"}, 10, 40, true},
    {"replies in single bytes", {"--split", "3"}, 10, 40, false},
    {"300 to 600 ms late", {"--delay", "300", "--jitter", "300"}, 6, 10, false},
    {"garbled records", {"--corrupt", "0.2"}, 10, 40, true},
    {"busy: input lost while it works", {"--busy", "--delay", "600", "--jitter", "600"}, 5, 8, false},
    {"erasing after F1 beyond the pause", {"--erase", "700"}, 8, 16, false},
    {"line bytes lost and garbled", {"--lose-bytes", "0.01", "--garble-bytes", "0.01", "--wire-baud", "38400"}, 15,
     40, true},
    {"two lines, both copies of a record refused", {"--two-line", "--reject-record", "2:2"}, 6, 30, false},
    {"two lines, busy, a record refused once",
     {"--two-line", "--busy", "--delay", "20", "--reject-record", "2:1"}, 6, 30, false},
    {"two lines, a fifth refused", {"--two-line", "--reject", "0.2"}, 8, 30, true},
    {"slow sector erases, slower copies",
     {"--sector-erase", "500", "--sector", "16", "--slow-duplicate", "800", "--reject-record", "4:1"}, 6, 12, false},
    {"spoiled reply bytes", {"--lose-reply-bytes", "0.05", "--garble-reply-bytes", "0.05"}, 8, 20, true},
    // A stray byte before a reply spoils it: one every copy interval (up to
    // 2 s) or more often would spoil every reply after a wait.
    {"stray bytes, dropped replies", {"--stray", "4000", "--drop", "0.1", "--delay", "50"}, 8, 16, true},
    {"restart on the end record", {"--restart-on-end", "--drop", "0.1"}, 6, 16, false},
    // Ordinary lines and boards: none of them may make an upload give up.
    {"a reply lost in a hundred", {"--drop", "0.01"}, 40, 80, false},
    {"a reply lost in fifty", {"--drop", "0.02"}, 30, 50, false},
    {"a reply lost in twenty", {"--drop", "0.05"}, 20, 30, false},
    {"a second's erase after F1", {"--erase", "1000"}, 20, 40, false},
    {"three seconds' erase after F1", {"--erase", "3000"}, 20, 40, false},
    {"5 to 10 ms late, a reply lost in a hundred", {"--delay", "5", "--jitter", "5", "--drop", "0.01"}, 30, 60, false},
    {"a bit of everything",
     {"--two-line", "--delay", "200", "--jitter", "400", "--busy", "--erase", "450", "--sector-erase", "300",
      "--sector", "32", "--slow-duplicate", "300", "--lose-bytes", "0.005", "--garble-bytes", "0.005", "--drop",
      "0.05", "--reject", "0.05", "--lose-reply-bytes", "0.02", "--garble-reply-bytes", "0.02", "--stray", "3000",
      "--split", "1", "--wire-baud", "38400"},
     5, 7, true},
    // After "--", qumo-upload's own: a board that states its worst case.
    {"a reply lost in a hundred, 250 ms bound", {"--drop", "0.01", "--", "--reply-within", "250"}, 40, 80, false},
    {"a reply lost in twenty, 250 ms bound", {"--drop", "0.05", "--", "--reply-within", "250"}, 20, 30, false},
    {"three seconds' erase after F1, 250 ms bound", {"--erase", "3000", "--", "--reply-within", "250"}, 20, 40, false},
    {"5 to 10 ms late, a reply lost in a hundred, 250 ms bound",
     {"--delay", "5", "--jitter", "5", "--drop", "0.01", "--", "--reply-within", "250"}, 30, 60, false},
};

struct Totals {
    int runs = 0;
    int exitedZero = 0;
    QMap<QString, int> failures; // exits 1, by error kind
    int mismatches = 0;          // the device's image differs from the file's
    int wrongCompletions = 0;    // exit 0, yet the image differs
    int stalls = 0;              // still running at its timeout
    int others = 0;              // any other exit status
    qint64 ms = 0;               // the runs' time

    int failed() const
    {
        int all = 0;
        for (const int count : failures)
            all += count;
        return all;
    }
    void add(const Totals& run)
    {
        runs += run.runs;
        exitedZero += run.exitedZero;
        for (auto kind = run.failures.cbegin(); kind != run.failures.cend(); ++kind)
            failures[kind.key()] += kind.value();
        mismatches += run.mismatches;
        wrongCompletions += run.wrongCompletions;
        stalls += run.stalls;
        others += run.others;
        ms += run.ms;
    }
};

QStringList profileOrder;
QHash<QString, Totals> totals;

QByteArray fileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Far beyond what these devices need, even with a copy or two of every
// record 2 s apart; a run still going after this long is taken as stalled.
int runTimeoutMs(int records)
{
    return 120000 + records * 5000;
}

} // namespace

class QumoUploadSoakTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void soak_data();
    void soak();
    void cleanupTestCase();

private:
    TemporaryPortsFolder portsFolder;
    QTemporaryDir files;
};

void QumoUploadSoakTest::initTestCase()
{
    QVERIFY(files.isValid());
}

void QumoUploadSoakTest::soak_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QStringList>("uploadOptions");
    QTest::addColumn<int>("records");
    QTest::addColumn<bool>("mayFail");
    const int rounds = std::max(1, qEnvironmentVariableIntValue("QUMO_SOAK_ROUNDS"));
    // A long run by hand can be split over several processes, each with a
    // seed of its own (each test process has its own ports folder).
    std::mt19937 random(qEnvironmentVariableIsSet("QUMO_SOAK_SEED") ? qEnvironmentVariableIntValue("QUMO_SOAK_SEED") : 7);
    for (int round = 0; round < rounds; ++round)
        for (const Profile& profile : Profiles) {
            const int seed = int(random() % 100000);
            const int records =
                profile.fewestRecords + int(random() % unsigned(profile.mostRecords - profile.fewestRecords + 1));
            const qsizetype split = profile.options.indexOf(QStringLiteral("--"));
            const QStringList faults = split < 0 ? profile.options : profile.options.mid(0, split);
            const QStringList uploadOptions = split < 0 ? QStringList() : profile.options.mid(split + 1);
            QTest::addRow("%s, round %d", profile.name, round + 1)
                << QString::fromLatin1(profile.name) << (faults + QStringList{"--seed", QString::number(seed)})
                << uploadOptions << records << profile.mayFail;
        }
}

void QumoUploadSoakTest::soak()
{
    QFETCH(QString, profile);
    QFETCH(QStringList, faults);
    QFETCH(QStringList, uploadOptions);
    QFETCH(int, records);
    QFETCH(bool, mayFail);
    const QString fileName = writeFirmwareFile(files, QStringLiteral("soak.hex"), records);
    const QString imagePath = files.filePath(QStringLiteral("soak-image.bin"));
    QFile::remove(imagePath);
    SimulatedBootloader device(Port, imagePath, faults);
    QVERIFY2(device.ready(), device.log().constData());

    QElapsedTimer clock;
    clock.start();
    const UploadProcess run =
        UploadProcess::run(uploadOptions + QStringList{"--json", "-y", "-p", QString::number(Port), fileName},
                           runTimeoutMs(records));
    const qint64 ms = clock.elapsed();
    // A device that took the end record ends by itself; one that did not
    // writes what it holds when stopped.
    if (!QTest::qWaitFor([&] { return device.finished(); }, 3000))
        device.stop();

    const QByteArray image = fileContent(imagePath);
    // An end record whose answer, or whose refusal, never came may not have
    // reached the device: qumo-upload says so ("endRecord":"unanswered"),
    // and claiming it answered would be wrong.
    const bool endTaken = device.log().contains("image complete");
    const bool saidAnswered = run.events("done").value(0).value("endRecord").toString() == QStringLiteral("answered");
    const bool wrong = image != expectedImage(fileName) || (!endTaken && (saidAnswered || run.status != 0));
    Totals outcome;
    outcome.runs = 1;
    outcome.ms = ms;
    QString kind;
    if (run.status == 0) {
        outcome.exitedZero = 1;
    } else if (run.status == 1) {
        kind = run.events("error").value(0).value("kind").toString();
        outcome.failures[kind.isEmpty() ? QStringLiteral("?") : kind] = 1;
    } else if (run.status == -1) {
        outcome.stalls = 1;
    } else {
        outcome.others = 1;
    }
    outcome.mismatches = wrong ? 1 : 0;
    outcome.wrongCompletions = run.status == 0 && wrong ? 1 : 0;
    if (!profileOrder.contains(profile))
        profileOrder << profile;
    totals[profile].add(outcome);

    const QByteArray story = "qumo-upload:\n" + run.out + run.err + "\nthe device:\n" + device.log();
    QVERIFY2(run.status != -1, ("still running after its timeout\n" + story).constData());
    QVERIFY2(run.status == 0 || run.status == 1, story.constData());
    QVERIFY2(!outcome.wrongCompletions, ("exit 0 with a wrong image\n" + story).constData());
    if (!mayFail)
        QVERIFY2(run.status == 0, story.constData());
}

void QumoUploadSoakTest::cleanupTestCase()
{
    std::printf("\nqumo-upload soak:\n%-44s %5s %6s %9s %-24s %10s %28s %6s %8s\n", "profile", "runs", "exit 0", "failures",
                "by kind", "mismatches", "completions on a wrong image", "stalls", "seconds");
    Totals all;
    const auto print = [](const QString& name, const Totals& t) {
        QStringList kinds;
        for (auto kind = t.failures.cbegin(); kind != t.failures.cend(); ++kind)
            kinds << QStringLiteral("%1 %2").arg(kind.key()).arg(kind.value());
        if (t.others)
            kinds << QStringLiteral("other %1").arg(t.others);
        std::printf("%-44s %5d %6d %9d %-24s %10d %28d %6d %8.1f\n", qPrintable(name), t.runs, t.exitedZero, t.failed(),
                    qPrintable(kinds.join(", ")), t.mismatches, t.wrongCompletions, t.stalls, t.ms / 1000.0);
    };
    for (const QString& profile : std::as_const(profileOrder)) {
        print(profile, totals[profile]);
        all.add(totals[profile]);
    }
    print(QStringLiteral("all"), all);
    std::printf("\nqumo-upload soak: runs %d, exit 0 %d, failures %d, mismatches %d, "
                "completions on a wrong image %d, stalls %d\n\n",
                all.runs, all.exitedZero, all.failed(), all.mismatches, all.wrongCompletions, all.stalls);
}

QTEST_GUILESS_MAIN(QumoUploadSoakTest)
#include "tst_qumouploadsoak.moc"
