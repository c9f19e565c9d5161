// Many whole runs of qumo-upload against the simulated bootloader, each
// device with faults of its own: a run may fail on a hostile device, but it
// must never report success while the device's flash differs from the file's
// image, and it must always end by itself. The fault profiles are the
// window's soak's too (SoakProfiles.h); QUMO_SOAK_ROUNDS sets how many
// rounds of them run (one by default), QUMO_SOAK_SEED their seeds.
#include "FirmwareFixture.h"
#include "PtyDevice.h"
#include "SimulatedBootloader.h"
#include "SoakProfiles.h"
#include "SoakTimes.h"
#include "UploadProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

constexpr int Port = 12;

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
SoakTimes times;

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
    addSoakRows(SoakFrontEnd::QumoUpload);
}

void QumoUploadSoakTest::soak()
{
    QFETCH(QString, profile);
    QFETCH(QStringList, faults);
    QFETCH(QStringList, uploadOptions);
    QFETCH(int, records);
    QFETCH(bool, qumoUploadMayGiveUp);
    QFETCH(bool, measuresTwin);
    QFETCH(QString, deviceKey);
    QFETCH(QString, twinKey);
    const QString fileName = soakFirmwareFile(files, records);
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
    times.add(profile, measuresTwin, deviceKey, twinKey, run.status == 0 && !wrong, ms);

    const QByteArray story = "qumo-upload:\n" + run.out + run.err + "\nthe device:\n" + device.log();
    QVERIFY2(run.status != -1, ("still running after its timeout\n" + story).constData());
    QVERIFY2(run.status == 0 || run.status == 1, story.constData());
    QVERIFY2(!outcome.wrongCompletions, ("exit 0 with a wrong image\n" + story).constData());
    if (!qumoUploadMayGiveUp)
        QVERIFY2(run.status == 0, story.constData());
}

void QumoUploadSoakTest::cleanupTestCase()
{
    std::printf("\nqumo-upload soak:\n%-66s %5s %6s %9s %-24s %10s %28s %6s %8s\n", "profile", "runs", "exit 0", "failures",
                "by kind", "mismatches", "completions on a wrong image", "stalls", "seconds");
    Totals all;
    const auto print = [](const QString& name, const Totals& t) {
        QStringList kinds;
        for (auto kind = t.failures.cbegin(); kind != t.failures.cend(); ++kind)
            kinds << QStringLiteral("%1 %2").arg(kind.key()).arg(kind.value());
        if (t.others)
            kinds << QStringLiteral("other %1").arg(t.others);
        std::printf("%-66s %5d %6d %9d %-24s %10d %28d %6d %8.1f\n", qPrintable(name), t.runs, t.exitedZero, t.failed(),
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
    times.print("qumo-upload soak");
}

QTEST_GUILESS_MAIN(QumoUploadSoakTest)
#include "tst_qumouploadsoak.moc"
