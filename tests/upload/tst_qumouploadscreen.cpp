// qumo-upload on a person's terminal, read off the terminal's screen: the
// live rows of several ports, the messages above them, and the question
// before an upload with its warning and answers.
#include "FirmwareFixture.h"
#include "PtyDevice.h"
#include "SimulatedBootloader.h"
#include "TerminalScreen.h"
#include "UploadProcess.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The screen's lines that contain `text`.
QStringList linesWith(const QStringList& screen, const QString& text)
{
    return screen.filter(text);
}

QString shown(const QStringList& screen)
{
    return QStringLiteral("the screen:\n") + screen.join('\n');
}

} // namespace

class QumoUploadScreenTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void silentPortKeepsItsRowAndMessage();
    void questionOnTheTerminal_data();
    void questionOnTheTerminal();

private:
    std::unique_ptr<TemporaryPortsFolder> ports;
    std::unique_ptr<QTemporaryDir> dir;
};

void QumoUploadScreenTest::cleanup()
{
    ports.reset();
}

void QumoUploadScreenTest::init()
{
    ports = std::make_unique<TemporaryPortsFolder>();
    dir = std::make_unique<QTemporaryDir>();
}

void QumoUploadScreenTest::silentPortKeepsItsRowAndMessage()
{
    const QString file = writeFirmwareFile(*dir, "firmware.hex", 150);
    PtyDevice silent(0);
    SimulatedBootloader bootloader(6, dir->filePath("image.bin"), {"--delay", "30"});
    QVERIFY(silent.isValid() && bootloader.ready());
    const QString silentPath = silent.slavePath();
    const QString busyPath = bootloader.device();
    TerminalScreen terminal(UploadProcess::program(), {"-y", "--retries", "4", "-p", silentPath, "-p", busyPath, file},
                            dir->path());
    QVERIFY(terminal.started());

    // From its first byte the silent port has a row that counts its sends.
    QStringList screen;
    QVERIFY2(QTest::qWaitFor([&] {
                 screen = terminal.lines();
                 return !linesWith(screen, silentPath + " waiting for the bootloader (send ").isEmpty();
             }, 5000),
             qPrintable(shown(screen)));

    // Once it has failed, while the other port's bar still moves, its
    // message stands above the rows and its row says why.
    const QString message = "qumo-upload: " + silentPath + ": the device stayed silent through 4 sends";
    bool seenWhileRunning = false;
    QVERIFY2(QTest::qWaitFor([&] {
                 screen = terminal.lines();
                 const QStringList busyRows = linesWith(screen, busyPath + " [");
                 const bool busyRunning = busyRows.size() == 1 && busyRows.first().contains("records/s");
                 seenWhileRunning = busyRunning && linesWith(screen, message).size() == 1
                                    && linesWith(screen, silentPath + " failed (silent)").size() == 1;
                 return seenWhileRunning || terminal.exitStatus().has_value();
             }, 20000),
             qPrintable(shown(screen)));
    QVERIFY2(seenWhileRunning, qPrintable(shown(screen)));

    QVERIFY(QTest::qWaitFor([&] { return terminal.exitStatus().has_value(); }, 60000));
    QCOMPARE(*terminal.exitStatus(), 1);
    screen = terminal.lines();
    // Every redraw left the message, one row a port and nothing stale.
    QVERIFY2(linesWith(screen, message).size() == 1, qPrintable(shown(screen)));
    QVERIFY2(linesWith(screen, silentPath + " failed (silent)").size() == 1, qPrintable(shown(screen)));
    QVERIFY2(linesWith(screen, silentPath + " waiting").isEmpty(), qPrintable(shown(screen)));
    const QStringList busyRows = linesWith(screen, busyPath + " [");
    QVERIFY2(busyRows.size() == 1 && busyRows.first().contains("150/150  done in"), qPrintable(shown(screen)));
    QVERIFY2(!linesWith(screen, "1 of 2 ports succeeded; status 1").isEmpty(), qPrintable(shown(screen)));
}

void QumoUploadScreenTest::questionOnTheTerminal_data()
{
    QTest::addColumn<QString>("deviceVersion");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("warned");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("result");

    // The file's version is 1.23.
    QTest::newRow("newer device, declined") << "1.50" << "n" << true << 3 << "declined";
    QTest::newRow("newer device, taken") << "2.0" << "y" << true << 0 << "done";
    QTest::newRow("older device, declined") << "1.00" << "n" << false << 3 << "declined";
    QTest::newRow("same version, taken") << "1.23" << "y" << false << 0 << "done";
}

void QumoUploadScreenTest::questionOnTheTerminal()
{
    QFETCH(QString, deviceVersion);
    QFETCH(QString, key);
    const QString file = writeFirmwareFile(*dir, "firmware.hex", 10);
    SimulatedBootloader bootloader(6, dir->filePath("image.bin"), {"--version", deviceVersion, "--verbose"});
    QVERIFY(bootloader.ready());
    // Standard output goes to a file, as with "| tee log": the question
    // must still reach the person, and the file only the result.
    TerminalScreen terminal(UploadProcess::program(), {"-p", "6", file}, dir->path(), dir->filePath("result.txt"));
    QVERIFY(terminal.started());
    QStringList screen;
    QVERIFY2(QTest::qWaitFor([&] {
                 screen = terminal.lines();
                 return !screen.isEmpty() && screen.last().endsWith("[y/N]");
             }, 10000),
             qPrintable(shown(screen)));
    QVERIFY2(!linesWith(screen, "Current version: " + deviceVersion).isEmpty(), qPrintable(shown(screen)));
    const QString warning = QStringLiteral("Warning: the device has version %1, newer than the file's 1.23").arg(deviceVersion);
    QFETCH(bool, warned);
    QVERIFY2(linesWith(screen, warning).size() == (warned ? 1 : 0), qPrintable(shown(screen)));
    QVERIFY(terminal.type({key, "Enter"}));
    QVERIFY2(QTest::qWaitFor([&] { return terminal.exitStatus().has_value(); }, 20000),
             qPrintable(shown(terminal.lines())));
    QTEST(*terminal.exitStatus(), "status");

    QFile resultFile(dir->filePath("result.txt"));
    QVERIFY(resultFile.open(QIODevice::ReadOnly));
    const QString saved = QString::fromLocal8Bit(resultFile.readAll());
    QVERIFY2(!saved.contains("[y/N]") && !saved.contains("Current version"), qPrintable(saved));
    QFETCH(QString, result);
    QVERIFY2(QRegularExpression("COM6\\s+" + QRegularExpression::escape(deviceVersion) + "\\s.*\\s" + result + "\\s")
                 .match(saved)
                 .hasMatch(),
             qPrintable(saved));
    // Declined, the device heard the version query and nothing after it.
    QTest::qWait(200);
    QCOMPARE(bootloader.log().contains("F1OK"), result == "done");
}

QTEST_GUILESS_MAIN(QumoUploadScreenTest)
#include "tst_qumouploadscreen.moc"
