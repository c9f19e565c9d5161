// What qumo-upload writes for scripts and people beside the upload itself:
// a reader of standard output that goes away, JSON numbers and unknown
// values, --info's table, and the words of a refused command line.
#include "FirmwareFixture.h"
#include "PtyDevice.h"
#include "SimulatedBootloader.h"
#include "UploadProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

QByteArray fileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class QumoUploadOutputTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void lostOutputNeverEndsAnUpload_data();
    void lostOutputNeverEndsAnUpload();
    void jsonNumbersArePlainAndUnknownsAbsent();
    void infoHasItsOwnTable();
    void refusedCommandLinesInOwnWords_data();
    void refusedCommandLinesInOwnWords();

private:
    std::unique_ptr<TemporaryPortsFolder> ports;
    std::unique_ptr<QTemporaryDir> dir;
};

void QumoUploadOutputTest::cleanup()
{
    ports.reset();
}

void QumoUploadOutputTest::init()
{
    ports = std::make_unique<TemporaryPortsFolder>();
    dir = std::make_unique<QTemporaryDir>();
}

void QumoUploadOutputTest::lostOutputNeverEndsAnUpload_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("reader"); // what reads standard output, as a shell runs it
    QTest::newRow("--json | head -n 1") << QStringList{"--json"} << "head -n 1";
    QTest::newRow("table | a reader gone at once") << QStringList() << "true";
}

// A pipe whose reader left must not kill the upload half way (SIGPIPE):
// the board gets its whole image, and standard error says what was lost.
void QumoUploadOutputTest::lostOutputNeverEndsAnUpload()
{
    QFETCH(QStringList, options);
    QFETCH(QString, reader);
    const QString file = writeFirmwareFile(*dir, "firmware.hex", 60);
    const QString image = dir->filePath("image.bin");
    SimulatedBootloader bootloader(7, image, {"--delay", "5"});
    QVERIFY(bootloader.ready());
    const QString script = QStringLiteral("\"$0\" \"$@\" 2> err.txt | %1 > /dev/null; echo \"${PIPESTATUS[0]}\" > status.txt")
                               .arg(reader);
    QProcess shell;
    shell.setWorkingDirectory(dir->path());
    shell.setStandardInputFile(QProcess::nullDevice());
    shell.start("bash", QStringList{"-c", script, UploadProcess::program()} + options + QStringList{"-y", "-p", "7", file});
    QVERIFY(shell.waitForFinished(60000));
    const QByteArray err = fileContent(dir->filePath("err.txt"));
    QCOMPARE(fileContent(dir->filePath("status.txt")).trimmed(), QByteArray("0"));
    QVERIFY(QTest::qWaitFor([&] { return bootloader.finished(); }, 5000));
    QCOMPARE(fileContent(image), expectedImage(file));
    QVERIFY2(err.contains("qumo-upload: standard output was lost (its reader went away); the upload went on: "
                          "1 of 1 ports succeeded; status 0"),
             err.constData());
}

// Scripts read numbers in plain decimals (never 6.2e-05), times to the
// millisecond and rates to a tenth, and find what is unknown absent, never
// an empty string: a silent port has no version.
void QumoUploadOutputTest::jsonNumbersArePlainAndUnknownsAbsent()
{
    const QString file = writeFirmwareFile(*dir, "firmware.hex", 80);
    SimulatedBootloader bootloader(7, dir->filePath("image.bin"), {"--delay", "10"});
    PtyDevice silent(8);
    QVERIFY(bootloader.ready() && silent.isValid());
    const UploadProcess run = UploadProcess::run({"--json", "-y", "--retries", "2", "-p", "7", "-p", "8", file});
    QCOMPARE(run.status, 1);
    const QString lines = QString::fromUtf8(run.out);
    const QRegularExpression exponent(QStringLiteral("[:,\\[]-?[0-9.]+[eE]"));
    QVERIFY2(!exponent.match(lines).hasMatch(), qPrintable(exponent.match(lines).captured() + " in\n" + lines));
    const QRegularExpression longDecimal(QStringLiteral("\"(\\w+)\":-?\\d+\\.\\d{4,}"));
    QVERIFY2(!longDecimal.match(lines).hasMatch(), qPrintable(longDecimal.match(lines).captured() + " in\n" + lines));
    const QRegularExpression rateDecimals(QStringLiteral("\"(recordsPerSecond|secondsLeft)\":\\d+\\.\\d{2,}"));
    QVERIFY2(!rateDecimals.match(lines).hasMatch(), qPrintable(rateDecimals.match(lines).captured() + " in\n" + lines));
    QVERIFY2(!lines.contains(":\"\""), qPrintable(lines));
    // One record in a few milliseconds tells no rate yet.
    QVERIFY2(!run.events("progress", "COM7").first().contains("recordsPerSecond"), qPrintable(lines));
    // The device took a while over its records: a rate was known by the end.
    QVERIFY2(run.events("progress", "COM7").last().contains("recordsPerSecond"), qPrintable(lines));
    for (const QJsonValue row : run.events("summary").value(0).value("ports").toArray())
        if (row.toObject().value("port").toString() == "COM8")
            QVERIFY2(!row.toObject().contains("versionBefore"), qPrintable(lines));
}

// --info uploads nothing: its table has no file version, records or resends.
void QumoUploadOutputTest::infoHasItsOwnTable()
{
    SimulatedBootloader bootloader(7, dir->filePath("image.bin"), {"--version", "3.14-b"});
    QVERIFY(bootloader.ready());
    const UploadProcess run = UploadProcess::run({"--info", "-p", "7"});
    QCOMPARE(run.status, 0);
    QVERIFY2(!run.out.contains("\n\n"), run.out.constData());
    const QStringList table = QString::fromLatin1(run.out).split('\n', Qt::SkipEmptyParts);
    QVERIFY2(table.size() == 4, run.out.constData());
    QVERIFY2(table[0] == "COM7: device version 3.14-b", run.out.constData());
    QVERIFY2(QRegularExpression("^port\\s+version\\s+result\\s+seconds$").match(table[1]).hasMatch(), run.out.constData());
    QVERIFY2(QRegularExpression("^COM7\\s+3\\.14-b\\s+done\\s+\\d+\\.\\d\\d$").match(table[2]).hasMatch(), run.out.constData());
    QCOMPARE(table[3], QStringLiteral("1 of 1 ports succeeded; status 0"));
}

void QumoUploadOutputTest::refusedCommandLinesInOwnWords_data()
{
    QTest::addColumn<QStringList>("arguments"); // FILE: a good firmware file
    QTest::addColumn<QString>("said");
    QTest::newRow("unknown short option") << QStringList{"-Y", "-p", "3", "FILE"} << "there is no option -Y";
    QTest::newRow("unknown long option") << QStringList{"--yess", "-p", "3", "FILE"} << "there is no option --yess";
    QTest::newRow("option without its value") << QStringList{"FILE", "-p"} << "-p needs a value";
    QTest::newRow("two firmware files") << QStringList{"-y", "-p", "3", "FILE", "FILE"} << "more than one firmware file";
    QTest::newRow("no firmware file") << QStringList{"-y", "-p", "3"} << "name the firmware file";
}

void QumoUploadOutputTest::refusedCommandLinesInOwnWords()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    const QString file = writeFirmwareFile(*dir, "firmware.hex", 4);
    arguments.replaceInStrings(QRegularExpression("^FILE$"), file);
    const UploadProcess run = UploadProcess::run(arguments);
    QCOMPARE(run.status, 2);
    QCOMPARE(QString::fromLocal8Bit(run.err), QStringLiteral("qumo-upload: %1 (see --help)\n").arg(said));
}

QTEST_GUILESS_MAIN(QumoUploadOutputTest)
#include "tst_qumouploadoutput.moc"
