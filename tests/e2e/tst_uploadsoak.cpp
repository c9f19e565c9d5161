// Many whole uploads through the real window and driver to the simulated
// bootloader, with faults injected on the line: each must end with the
// device holding exactly the file's records. Also an adapter unplugged in
// the middle of an upload. QUMO_SOAK_ROUNDS sets how many rounds of fault
// profiles run (one by default; raise it for a long run by hand).
#include "SimulatedBootloader.h"
#include "UploadFixture.h"

#include "AppTestMain.h"
#include "ModalAnswerer.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <random>

namespace {

constexpr int Port = 5;

struct SoakTotals {
    int runs = 0;
    int faults = 0;
    int resent = 0;
    int compared = 0;
    int mismatches = 0;
};
SoakTotals totals;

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
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("records");
    const QList<std::pair<const char*, QStringList>> profiles{
        {"clean", {}},
        {"dropped replies", {"--drop", "0.15"}},
        {"rejected records", {"--reject", "0.2"}},
        {"replies in single bytes", {"--split", "3"}},
        {"delayed replies", {"--delay", "80"}},
        {"garbled records", {"--corrupt", "0.2"}},
        {"everything at once", {"--drop", "0.1", "--reject", "0.1", "--corrupt", "0.1", "--split", "2", "--delay", "20"}},
    };
    const int rounds = std::max(1, qEnvironmentVariableIntValue("QUMO_SOAK_ROUNDS"));
    std::mt19937 random(7);
    for (int round = 0; round < rounds; ++round)
        for (const auto& [name, faults] : profiles) {
            const int seed = int(random() % 100000);
            QTest::addRow("%s, round %d", name, round + 1)
                << (faults + QStringList{"--seed", QString::number(seed)}) << int(8 + random() % 60);
        }
}

void UploadSoakTest::soak()
{
    QFETCH(QStringList, faults);
    QFETCH(int, records);
    const QString fileName = writeFirmwareFile(files, QStringLiteral("soak.hex"), records);
    const QString imagePath = files.filePath(QStringLiteral("soak-image.bin"));
    QFile::remove(imagePath);
    SimulatedBootloader device(Port, imagePath, faults);
    QVERIFY2(device.ready(), device.log().constData());

    ModalAnswerer answerer(confirmAll());
    TForm1 form;
    prepareForm(form, fileName, Port);
    QVERIFY(form.UploadButton->isEnabled());
    QTest::mouseClick(form.UploadButton, Qt::LeftButton);
    // The device ends when it holds the whole image; a stall shows as a time-out.
    QTRY_VERIFY2_WITH_TIMEOUT(device.finished(), device.log().constData(), 120000);
    QCOMPARE(device.exitCode(), 0);
    QTRY_VERIFY(answerer.seen.size() >= 2); // the confirmation and the completion

    QByteArray expected;
    for (const QByteArray& record : recordsOf(fileName))
        expected += record;
    ++totals.runs;
    ++totals.compared;
    totals.faults += device.stat("dropped") + device.stat("rejected");
    totals.resent += device.stat("repeated") + device.stat("rejected");
    const QByteArray image = fileImage(imagePath);
    if (image != expected)
        ++totals.mismatches;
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
    // The retransmission now meets a line that is gone: the window must keep
    // turning its event loop rather than hang in the writer.
    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
    });
    ticker.start(20);
    QTest::qWait(2000);
    ticker.stop();
    QVERIFY2(longestGap < 400, qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(longestGap)));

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
    QByteArray expected;
    for (const QByteArray& record : recordsOf(fileName))
        expected += record;
    QCOMPARE(fileImage(imagePath).toHex(), expected.toHex());
}

void UploadSoakTest::cleanupTestCase()
{
    std::printf("\nsoak: runs %d, faults injected %d, records resent %d, images compared %d, mismatches %d\n\n",
                totals.runs, totals.faults, totals.resent, totals.compared, totals.mismatches);
}

QUMO_APP_TEST_MAIN(UploadSoakTest)
#include "tst_uploadsoak.moc"
