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

#include <functional>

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

// The live rows of one port (not its messages, not the closing table's line).
QStringList rowsOf(const QStringList& screen, const QString& port)
{
    return screen.filter(QRegularExpression("^" + QRegularExpression::escape(port) + "\\s+(\\[|\\d+/|device|declined|waiting)"));
}

bool waitForScreen(const TerminalScreen& terminal, QStringList& screen, const std::function<bool()>& test, int ms)
{
    return QTest::qWaitFor([&] {
        screen = terminal.lines();
        return test();
    }, ms);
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
    void rowsFollowTheTerminalsWidth();
    void rowsFollowEachPortAndTimeItsRecords();
    void stalledBoardSaysHowLongItIsQuiet();
    void traceLinesStayWithinTheWidth();
    void questionOnTheControllingTerminal();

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

// Narrowed mid-upload, the one row keeps whole figures (fields drop off its
// end, then the bar); widened again, it is redrawn whole; never a copy.
void QumoUploadScreenTest::rowsFollowTheTerminalsWidth()
{
    const QString file = writeFirmwareFile(*dir, "firmware.hex", 200);
    SimulatedBootloader bootloader(6, dir->filePath("image.bin"), {"--delay", "40"});
    QVERIFY(bootloader.ready());
    TerminalScreen terminal(UploadProcess::program(), {"-y", "-p", "6", file}, dir->path(), QString(), 100, 30);
    QVERIFY(terminal.started());
    QStringList screen;
    QVERIFY2(waitForScreen(terminal, screen, [&] { return !linesWith(screen, "records/s").isEmpty(); }, 20000),
             qPrintable(shown(screen)));
    const QRegularExpression wholeRow("^COM6\\s+(\\[[#-]{24}\\] )?\\d+/200(  \\S.*)?$");
    const auto oneWholeNarrowRow = [&] {
        const QStringList rows = rowsOf(screen, "COM6");
        return rows.size() == 1 && wholeRow.match(rows.first()).hasMatch() && rows.first().size() <= 39;
    };
    QVERIFY(terminal.resize(40, 30));
    QVERIFY2(waitForScreen(terminal, screen, oneWholeNarrowRow, 5000), qPrintable(shown(screen)));
    // Every redraw at the new width keeps it so.
    for (int sample = 0; sample < 10; ++sample) {
        QTest::qWait(50);
        screen = terminal.lines();
        QVERIFY2(oneWholeNarrowRow() || terminal.exitStatus().has_value(), qPrintable(shown(screen)));
    }
    QVERIFY(terminal.resize(100, 30));
    QVERIFY(QTest::qWaitFor([&] { return terminal.exitStatus().has_value(); }, 60000));
    QCOMPARE(*terminal.exitStatus(), 0);
    screen = terminal.lines();
    const QStringList rows = rowsOf(screen, "COM6");
    QVERIFY2(rows.size() == 1 && rows.first().contains("] 200/200  done in"), qPrintable(shown(screen)));
}

// With a silent third port, the others' rows say they wait for it once
// their versions are in; each port's time counts from its own records, not
// from the question; a no reads as declined, not as a failure.
void QumoUploadScreenTest::rowsFollowEachPortAndTimeItsRecords()
{
    const QString file = writeFirmwareFile(*dir, "firmware.hex", 10);
    SimulatedBootloader first(3, dir->filePath("3.bin"));
    SimulatedBootloader second(4, dir->filePath("4.bin"));
    PtyDevice silent(6);
    QVERIFY(first.ready() && second.ready() && silent.isValid());
    TerminalScreen terminal(UploadProcess::program(), {"--retries", "6", "-p", "3", "-p", "4", "-p", "6", file}, dir->path());
    QVERIFY(terminal.started());
    QStringList screen;
    QVERIFY2(waitForScreen(terminal, screen, [&] {
                 return rowsOf(screen, "COM3").value(0).endsWith("device version 1.00; waiting for the other ports")
                        && rowsOf(screen, "COM4").value(0).endsWith("device version 1.00; waiting for the other ports")
                        && rowsOf(screen, "COM6").value(0).contains("waiting for the bootloader");
             }, 10000),
             qPrintable(shown(screen)));
    QVERIFY2(waitForScreen(terminal, screen, [&] { return screen.value(screen.size() - 1).endsWith("[y/N]"); }, 20000),
             qPrintable(shown(screen)));
    QTest::qWait(2000); // the person thinks it over
    QVERIFY(terminal.type({"y", "Enter"}));
    QVERIFY2(waitForScreen(terminal, screen, [&] { return linesWith(screen, "[y/N]").size() == 2; }, 10000),
             qPrintable(shown(screen)));
    QVERIFY(terminal.type({"n", "Enter"}));
    QVERIFY(QTest::qWaitFor([&] { return terminal.exitStatus().has_value(); }, 20000));
    screen = terminal.lines();
    const QRegularExpression done("\\] 10/10  done in (\\d+\\.\\d) s$");
    const QRegularExpressionMatch match = done.match(rowsOf(screen, "COM3").value(0));
    QVERIFY2(match.hasMatch() && match.captured(1).toDouble() < 1.0, qPrintable(shown(screen)));
    QVERIFY2(rowsOf(screen, "COM4").value(0).endsWith("declined, nothing sent"), qPrintable(shown(screen)));
    QVERIFY2(linesWith(screen, "failed (declined)").isEmpty(), qPrintable(shown(screen)));
}

// A board that stops answering mid-upload shows how long it has been
// quiet, not a time left that only grows.
void QumoUploadScreenTest::stalledBoardSaysHowLongItIsQuiet()
{
    const QString file = writeFirmwareFile(*dir, "firmware.hex", 60);
    SimulatedBootloader bootloader(6, dir->filePath("image.bin"), {"--hang-after", "20", "--delay", "30"});
    QVERIFY(bootloader.ready());
    TerminalScreen terminal(UploadProcess::program(), {"-y", "--retries", "4", "-p", "6", file}, dir->path());
    QVERIFY(terminal.started());
    QStringList screen;
    const QRegularExpression quiet("^COM6\\s+\\[[#-]+\\] \\d+/60  no answer for [3-9] s");
    QVERIFY2(waitForScreen(terminal, screen, [&] { return quiet.match(rowsOf(screen, "COM6").value(0)).hasMatch(); }, 15000),
             qPrintable(shown(screen)));
    QVERIFY2(!rowsOf(screen, "COM6").value(0).contains("left"), qPrintable(shown(screen)));
    QVERIFY(QTest::qWaitFor([&] { return terminal.exitStatus().has_value(); }, 20000));
    QCOMPARE(*terminal.exitStatus(), 1);
}

// -v on a terminal: its trace lines are cut to the width, so that the rows'
// redraw finds its lines, and the finished row is on the screen once.
void QumoUploadScreenTest::traceLinesStayWithinTheWidth()
{
    const QString file = writeFirmwareFile(*dir, "firmware.hex", 20);
    SimulatedBootloader bootloader(6, dir->filePath("image.bin"));
    QVERIFY(bootloader.ready());
    TerminalScreen terminal(UploadProcess::program(), {"-v", "-y", "-p", "6", file}, dir->path(), QString(), 80, 30);
    QVERIFY(terminal.started());
    QVERIFY(QTest::qWaitFor([&] { return terminal.exitStatus().has_value(); }, 20000));
    QCOMPARE(*terminal.exitStatus(), 0);
    const QStringList screen = terminal.lines();
    QVERIFY2(!linesWith(screen, "qumo.wire").isEmpty(), qPrintable(shown(screen)));
    for (const QString& line : screen)
        QVERIFY2(line.size() < 80, qPrintable(shown(screen)));
    QVERIFY2(linesWith(screen, "done in").size() == 1, qPrintable(shown(screen)));
}

// With standard error in a file, the question still reaches the person,
// on the controlling terminal.
void QumoUploadScreenTest::questionOnTheControllingTerminal()
{
    const QString file = writeFirmwareFile(*dir, "firmware.hex", 10);
    SimulatedBootloader bootloader(6, dir->filePath("image.bin"));
    QVERIFY(bootloader.ready());
    TerminalScreen terminal("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2> err.log", UploadProcess::program(), "-p", "6", file},
                            dir->path());
    QVERIFY(terminal.started());
    QStringList screen;
    QVERIFY2(waitForScreen(terminal, screen, [&] { return screen.value(screen.size() - 1).endsWith("[y/N]"); }, 10000),
             qPrintable(shown(screen)));
    QVERIFY2(!linesWith(screen, "Current version: 1.00").isEmpty(), qPrintable(shown(screen)));
    QVERIFY(terminal.type({"y", "Enter"}));
    QVERIFY(QTest::qWaitFor([&] { return terminal.exitStatus().has_value(); }, 20000));
    QCOMPARE(*terminal.exitStatus(), 0);
    QFile log(dir->filePath("err.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY2(!log.readAll().contains("[y/N]"), "the question went into the file");
}

QTEST_GUILESS_MAIN(QumoUploadScreenTest)
#include "tst_qumouploadscreen.moc"
