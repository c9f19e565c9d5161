// qumo-upload's --skip-same and --only-newer in a one-shot run, on
// pseudo-terminals: a board the policy leaves alone gets nothing after the
// version query and is reported "skipped" in the JSON lines (held to the
// schema), the closing table, the result line and the exit status, also
// beside boards that are flashed or fail; on a terminal only the boards that
// are uploaded are asked about.
#include "FirmwareFixture.h"
#include "PtyDevice.h"
#include "SchemaCheck.h"
#include "SimulatedBootloader.h"
#include "TerminalScreen.h"
#include "UploadProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

QByteArray fileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The boards on COM3 and on, one per entry: "sim VERSION [OPTIONS...]" is
// the simulated bootloader, "pty VERSION" a board the test plays that
// answers the version query and nothing else.
struct Boards {
    std::vector<std::unique_ptr<SimulatedBootloader>> simulated;
    std::vector<std::pair<std::unique_ptr<PtyDevice>, QByteArray>> played;
    QStringList ports;
};

} // namespace

class QumoUploadVersionPolicyTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void policyDecidesEachBoard_data();
    void policyDecidesEachBoard();
    void theirLinesHoldToTheSchema();
    void skippedInTheTable();
    void onTerminalOnlyUploadedBoardsAreAsked();
    void refusedWithInfo_data();
    void refusedWithInfo();

private:
    bool startBoards(const QStringList& specs, Boards& boards);
    std::unique_ptr<TemporaryPortsFolder> portsFolder;
    std::unique_ptr<QTemporaryDir> dir;
    // Every row's JSON lines, held to the schema at once: one validator
    // start instead of one a row.
    QByteArray policyLines;
};

void QumoUploadVersionPolicyTest::init()
{
    portsFolder = std::make_unique<TemporaryPortsFolder>();
    dir = std::make_unique<QTemporaryDir>();
}

void QumoUploadVersionPolicyTest::cleanup()
{
    portsFolder.reset();
}

bool QumoUploadVersionPolicyTest::startBoards(const QStringList& specs, Boards& boards)
{
    for (qsizetype i = 0; i < specs.size(); ++i) {
        const int port = 3 + int(i);
        QStringList words = specs[i].split(' ', Qt::SkipEmptyParts);
        const QString kind = words.takeFirst();
        const QString version = words.takeFirst();
        boards.ports.append(QStringLiteral("COM%1").arg(port));
        if (kind == "pty") {
            boards.played.emplace_back(std::make_unique<PtyDevice>(port), version.toLatin1());
            continue;
        }
        boards.simulated.push_back(std::make_unique<SimulatedBootloader>(
            port, dir->filePath(QStringLiteral("%1.bin").arg(port)), QStringList{"--version", version} + words));
        if (!boards.simulated.back()->ready())
            return false;
    }
    return true;
}

void QumoUploadVersionPolicyTest::policyDecidesEachBoard_data()
{
    QTest::addColumn<QStringList>("boards");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("ends"); // each port's one end event
    QTest::addColumn<int>("status");

    // The file's version is 1.23.
    QTest::newRow("--skip-same, the file's version") << QStringList{"pty 1.23"} << QStringList{"--skip-same"}
                                                      << QStringList{"skipped"} << 0;
    QTest::newRow("--skip-same, an older version") << QStringList{"sim 1.00"} << QStringList{"--skip-same"}
                                                    << QStringList{"done"} << 0;
    QTest::newRow("--skip-same, a newer version is uploaded")
        << QStringList{"sim 2.0"} << QStringList{"--skip-same"} << QStringList{"done"} << 0;
    QTest::newRow("--only-newer, a newer board") << QStringList{"pty 1.23.1"} << QStringList{"--only-newer"}
                                                 << QStringList{"skipped"} << 0;
    QTest::newRow("--only-newer, an older board") << QStringList{"sim 1.22"} << QStringList{"--only-newer"}
                                                  << QStringList{"done"} << 0;
    QTest::newRow("--only-newer, the same version is uploaded")
        << QStringList{"sim 1.23"} << QStringList{"--only-newer"} << QStringList{"done"} << 0;
    QTest::newRow("--only-newer, a version without a number is uploaded")
        << QStringList{"sim beta"} << QStringList{"--only-newer"} << QStringList{"done"} << 0;
    QTest::newRow("both, three boards: one the same, one newer, one older")
        << QStringList{"pty 1.23", "pty 2.0", "sim 1.00"} << QStringList{"--skip-same", "--only-newer"}
        << QStringList{"skipped", "skipped", "done"} << 0;
    QTest::newRow("skipped beside a failing board: the failure decides")
        << QStringList{"pty 1.23", "sim 1.00 --reject 1"} << QStringList{"--skip-same", "--retries", "2"}
        << QStringList{"skipped", "error"} << 1;
}

void QumoUploadVersionPolicyTest::policyDecidesEachBoard()
{
    QFETCH(QStringList, boards);
    QFETCH(QStringList, options);
    QFETCH(QStringList, ends);
    Boards started;
    QVERIFY(startBoards(boards, started));
    const QString file = writeFirmwareFile(*dir, "firmware.hex", 20);
    QStringList arguments{"--json", "-y"};
    arguments += options;
    for (const QString& port : std::as_const(started.ports))
        arguments += {"-p", port};
    arguments.append(file);
    QProcess process;
    UploadProcess::start(process, arguments);
    for (auto& [device, version] : started.played) {
        QCOMPARE(device->readFromHost(2), QByteArray("V\r"));
        QVERIFY(device->write("V" + version + "\x10OK\r"));
    }
    const UploadProcess run = UploadProcess::finish(process);
    QFETCH(int, status);
    QVERIFY2(run.status == status, run.err.constData());
    policyLines += run.out;
    // A board left alone got nothing after the version query.
    for (auto& [device, version] : started.played)
        QCOMPARE(device->readAll(200, 1000), QByteArray());

    const QJsonArray rows = run.events("summary").value(0).value("ports").toArray();
    QCOMPARE(rows.size(), ends.size());
    for (qsizetype i = 0; i < ends.size(); ++i) {
        const QString& port = started.ports[i];
        QStringList seen;
        for (const char* end : {"done", "skipped", "error"})
            for (qsizetype n = run.events(end, port).size(); n > 0; --n)
                seen.append(end);
        QCOMPARE(seen, QStringList{ends[i]});
        QCOMPARE(rows[i].toObject().value("result").toString(), ends[i]);
    }
    for (const QJsonObject& skipped : run.events("skipped")) {
        QVERIFY2(skipped.value("message").toString().startsWith("the board "), qPrintable(skipped.value("message").toString()));
        QCOMPARE(skipped.value("records").toInt(), 0);
        QCOMPARE(skipped.value("total").toInt(), 20);
    }
    // The boards that were uploaded hold the file (written as it is whole,
    // before the device lingers to let the host read its last reply).
    for (qsizetype i = 0; i < ends.size(); ++i) {
        if (ends[i] == "done")
            QTRY_COMPARE_WITH_TIMEOUT(fileContent(dir->filePath(QStringLiteral("%1.bin").arg(3 + i))), expectedImage(file), 5000);
    }
}

void QumoUploadVersionPolicyTest::theirLinesHoldToTheSchema()
{
    if (policyLines.isEmpty())
        QSKIP("needs policyDecidesEachBoard's runs first");
    const QString violations = schemaViolations(policyLines, QStringLiteral(QUMO_EVENTS_SCHEMA), QStringLiteral(QUMO_VALIDATE_JSON));
    QVERIFY2(violations.isEmpty(), qPrintable(violations));
}

// A person's table and result line name the skipped board and why.
void QumoUploadVersionPolicyTest::skippedInTheTable()
{
    Boards started;
    QVERIFY(startBoards({"sim 1.23", "sim 2.0", "sim 1.00"}, started));
    const QString file = writeFirmwareFile(*dir, "firmware.hex", 20);
    const UploadProcess run =
        UploadProcess::run({"-y", "--skip-same", "--only-newer", "-p", "3", "-p", "4", "-p", "5", file});
    QVERIFY2(run.status == 0, run.err.constData());
    const QString out = QString::fromLatin1(run.out);
    QVERIFY2(QRegularExpression("COM3\\s+1\\.23\\s+skipped\\s+0/20\\s+0\\s").match(out).hasMatch(), qPrintable(out));
    QVERIFY2(QRegularExpression("COM4\\s+2\\.0\\s+skipped\\s+0/20\\s+0\\s").match(out).hasMatch(), qPrintable(out));
    QVERIFY2(QRegularExpression("COM5\\s+1\\.00\\s+1\\.23\\s+done\\s+20/20\\s").match(out).hasMatch(), qPrintable(out));
    QVERIFY2(out.endsWith("1 of 3 ports succeeded, 2 skipped; status 0\n"), qPrintable(out));
    QVERIFY2(run.err.contains("COM3: skipped: the board already has version 1.23\n"), run.err.constData());
    QVERIFY2(run.err.contains("COM4: skipped: the board has version 2.0, newer than the file's 1.23\n"), run.err.constData());
    QVERIFY2(!run.err.contains("qumo-upload:"), run.err.constData()); // a skip is no error
}

// Without --yes on a terminal the policy decides first: the question comes
// once, for the board that is uploaded, and a skipped board's row says so.
void QumoUploadVersionPolicyTest::onTerminalOnlyUploadedBoardsAreAsked()
{
    Boards started;
    QVERIFY(startBoards({"sim 1.23", "sim 1.00"}, started));
    TerminalScreen terminal(UploadProcess::program(),
                            {"--skip-same", "-p", "3", "-p", "4", writeFirmwareFile(*dir, "firmware.hex", 20)}, dir->path());
    QVERIFY(terminal.started());
    const auto asked = [&] { return terminal.lines().filter(QRegularExpression("\\[y/N\\]")).size(); };
    QVERIFY2(QTest::qWaitFor([&] { return asked() == 1; }, 10000), qPrintable(terminal.lines().join('\n')));
    const QStringList screen = terminal.lines();
    QVERIFY2(screen.contains("COM4:") && !screen.contains("COM3:"), qPrintable(screen.join('\n')));
    QVERIFY(terminal.type({"y", "Enter"}));
    QVERIFY(QTest::qWaitFor([&] { return terminal.exitStatus().has_value(); }, 10000));
    QCOMPARE(*terminal.exitStatus(), 0);
    const QStringList end = terminal.lines();
    QCOMPARE(asked(), 1);
    QVERIFY2(end.filter(QRegularExpression("^COM3\\s+skipped, nothing sent$")).size() == 1, qPrintable(end.join('\n')));
    QVERIFY2(end.contains("1 of 2 ports succeeded, 1 skipped; status 0"), qPrintable(end.join('\n')));
}

void QumoUploadVersionPolicyTest::refusedWithInfo_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("--skip-same") << "--skip-same";
    QTest::newRow("--only-newer") << "--only-newer";
}

void QumoUploadVersionPolicyTest::refusedWithInfo()
{
    QFETCH(QString, option);
    const UploadProcess run = UploadProcess::run({"--info", option, "-p", "3"});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(option.toLatin1() + " decides an upload; --info uploads nothing"), run.err.constData());
}

QTEST_GUILESS_MAIN(QumoUploadVersionPolicyTest)
#include "tst_qumouploadversionpolicy.moc"
