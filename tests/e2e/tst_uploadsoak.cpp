// Many whole uploads through the real window and driver to the simulated
// bootloader, with faults injected on the line and devices as slow, deaf
// and picky as real ones: each must end with the device's flash holding
// exactly the file's image. Also an adapter unplugged in the middle of an
// upload. The fault profiles are qumo-upload's soak's too (SoakProfiles.h);
// QUMO_SOAK_ROUNDS sets how many rounds of them run (one by default; raise
// it for a long run by hand).
#include "SimulatedBootloader.h"
#include "SoakProfiles.h"
#include "SoakTimes.h"
#include "app/toolkit/Timer.h"
#include "UploadFixture.h"

#include "AppTestMain.h"
#include "ModalAnswerer.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int Port = 5;
// Long enough for the slowest profile's records, each answered up to 2 s
// later and perhaps twice, and for a long file through a lossy line.
int uploadTimeoutMs(int records)
{
    return 150000 + records * 1000;
}
// How long a device may still work after the window claimed completion.
constexpr int AfterClaimMs = 30000;

struct SoakTotals {
    int runs = 0;
    int faults = 0;
    int resent = 0;
    int mismatches = 0;       // the device's image differs from the file's, or never ended
    int wrongCompletions = 0; // "Upload complete" shown, yet the image is wrong
    int stalls = 0;           // neither "Upload complete" nor any other message within the time-out
    qint64 ms = 0;            // spent on the uploads, for planning a long run

    void add(const SoakTotals& run)
    {
        runs += run.runs;
        faults += run.faults;
        resent += run.resent;
        mismatches += run.mismatches;
        wrongCompletions += run.wrongCompletions;
        stalls += run.stalls;
        ms += run.ms;
    }
};

QStringList profileOrder;
QHash<QString, SoakTotals> totals;
SoakTimes times;

// Yes to the confirmation, OK to every other box.
ModalAnswerer::Answer confirmAll()
{
    return [](QWidget* box) {
        for (QAbstractButton* button : box->findChildren<QAbstractButton*>())
            if (button->text() == QStringLiteral("&Yes"))
                return button->click();
        ModalAnswerer::clickButton(QStringLiteral("OK"))(box);
    };
}

QByteArray fileImage(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void reload(TForm1& form, const QString& fileName)
{
    form.FilenameEditbox->clear();
    form.FilenameEditbox->setText(fileName);
}

int faultsInjected(SimulatedBootloader& device)
{
    int faults = 0;
    for (const char* name : {"dropped", "on purpose", "corrupted", "bytes lost", "garbled", "lost while busy",
                             "lost while erasing", "slow sector erases", "reply bytes lost", "reply bytes garbled",
                             "stray bytes", "restarts on end"})
        faults += device.stat(QString::fromLatin1(name));
    return faults;
}

} // namespace

class UploadSoakTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void soak_data();
    void soak();
    void unpluggedAdapterMidUpload();
    void cleanupTestCase();

private:
    TemporaryPortsFolder portsFolder;
    QTemporaryDir files;
};

void UploadSoakTest::initTestCase()
{
    QVERIFY(files.isValid());
}

void UploadSoakTest::soak_data()
{
    addSoakRows(SoakFrontEnd::Window);
}

void UploadSoakTest::soak()
{
    QFETCH(QString, profile);
    QFETCH(QStringList, faults);
    QFETCH(int, records);
    QFETCH(bool, measuresTwin);
    QFETCH(QString, deviceKey);
    QFETCH(QString, twinKey);
    const QString fileName = soakFirmwareFile(files, records);
    const QString imagePath = files.filePath(QStringLiteral("soak-image.bin"));
    QFile::remove(imagePath);
    SimulatedBootloader device(Port, imagePath, faults);
    QVERIFY2(device.ready(), device.log().constData());

    ModalAnswerer answerer(confirmAll());
    TForm1 form;
    prepareForm(form, fileName, Port);
    QVERIFY(form.UploadButton->isEnabled());
    QElapsedTimer uploading;
    uploading.start();
    QTest::mouseClick(form.UploadButton, Qt::LeftButton);
    // The device ends when it holds a whole image. A window that claimed
    // completion while the device still waits for records gets a while for
    // them, then the device is stopped and shows what it holds.
    QElapsedTimer sinceClaim;
    const bool settled = QTest::qWaitFor(
        [&] {
            if (!sinceClaim.isValid() && answerer.seen.contains(CompletionBox))
                sinceClaim.start();
            return device.finished() || (sinceClaim.isValid() && sinceClaim.elapsed() > AfterClaimMs);
        },
        uploadTimeoutMs(records));
    const bool endedByItself = settled && device.finished();
    const bool claimed = QTest::qWaitFor([&] { return answerer.seen.contains(CompletionBox); }, 3000);
    const qint64 ms = uploading.elapsed();
    device.stop();

    const QByteArray image = fileImage(imagePath);
    const QByteArray expected = expectedImage(fileName);
    // Without its end-of-file record the device never takes the image as whole.
    const bool wrong = image != expected || !device.log().contains("image complete");
    SoakTotals run;
    run.runs = 1;
    run.faults = faultsInjected(device);
    run.resent = device.stat("copies") + device.stat("malformed") + device.stat("broken");
    run.mismatches = wrong ? 1 : 0;
    run.wrongCompletions = claimed && wrong ? 1 : 0;
    // Any box but the confirmation is a message to the person.
    const bool spoke = std::any_of(answerer.seen.cbegin(), answerer.seen.cend(),
                                   [](const QString& box) { return box != confirmationBox("1.00"); });
    run.stalls = spoke ? 0 : 1;
    run.ms = ms;
    if (!profileOrder.contains(profile))
        profileOrder << profile;
    totals[profile].add(run);
    times.add(profile, measuresTwin, deviceKey, twinKey, endedByItself && claimed && !wrong, ms);

    // Where qumo-upload may give up, the window may not: it sends each item
    // again until the device takes it.
    QVERIFY2(endedByItself, device.log().constData());
    QCOMPARE(device.exitCode(), 0);
    QVERIFY(claimed);
    QCOMPARE(image.toHex(), expected.toHex());
}

void UploadSoakTest::unpluggedAdapterMidUpload()
{
    const QString fileName = writeFirmwareFile(files, QStringLiteral("unplug.hex"), 40);
    const QString imagePath = files.filePath(QStringLiteral("unplug-image.bin"));
    ModalAnswerer answerer(confirmAll());
    TForm1 form;
    {
        SimulatedBootloader device(Port, imagePath, {"--vanish-after", "10"});
        QVERIFY(device.ready());
        prepareForm(form, fileName, Port);
        QTest::mouseClick(form.UploadButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(device.finished(), 30000);
        QCOMPARE(device.exitCode(), 3);
    }
    // The driver finds the line gone: the person is told which port went,
    // and the retransmission stops rather than write to nothing.
    const QString gone = QStringLiteral("Warning|COM%1 is no longer there: the adapter was unplugged.|Warning|OK").arg(Port);
    QTRY_VERIFY_WITH_TIMEOUT(answerer.seen.contains(gone), 10000);
    QVERIFY(!form.CommTimer->isActive());

    QTest::mouseClick(form.DisconnectButton, Qt::LeftButton);
    QVERIFY(form.ConnectButton->isEnabled());

    // The adapter comes back: a new Connect and a whole upload work again.
    QFile::remove(imagePath);
    SimulatedBootloader device(Port, imagePath);
    QVERIFY(device.ready());
    QTest::mouseClick(form.ConnectButton, Qt::LeftButton);
    QVERIFY(form.MultiCommPortDriver1->IsPortOpen(Port));
    reload(form, fileName);
    QVERIFY(form.UploadButton->isEnabled());
    QTest::mouseClick(form.UploadButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(device.finished(), 30000);
    QCOMPARE(fileImage(imagePath).toHex(), expectedImage(fileName).toHex());
}

void UploadSoakTest::cleanupTestCase()
{
    std::printf("\nsoak:\n%-66s %5s %7s %7s %11s %28s %7s %8s\n", "profile", "runs", "faults", "resent", "mismatches",
                "completion on a wrong image", "stalls", "seconds");
    SoakTotals all;
    const auto print = [](const QString& name, const SoakTotals& t) {
        std::printf("%-66s %5d %7d %7d %11d %28d %7d %8lld\n", qPrintable(name), t.runs, t.faults, t.resent,
                    t.mismatches, t.wrongCompletions, t.stalls, t.ms / 1000);
    };
    for (const QString& profile : std::as_const(profileOrder)) {
        print(profile, totals[profile]);
        all.add(totals[profile]);
    }
    print(QStringLiteral("all"), all);
    std::printf("\nsoak: runs %d, faults injected %d, records resent %d, mismatches %d, "
                "completion claimed on a wrong image %d, stalls %d\n\n",
                all.runs, all.faults, all.resent, all.mismatches, all.wrongCompletions, all.stalls);
    times.print("soak");
}

QUMO_APP_TEST_MAIN(UploadSoakTest)
#include "tst_uploadsoak.moc"
