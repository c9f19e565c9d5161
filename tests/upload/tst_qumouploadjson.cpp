// Every line that qumo-upload --json prints in real runs (a success, a
// board skipped by the version policy, port failures, file and usage
// errors, --info, --convert, an interrupt, a no at the question, the port
// list) holds to the schema in the tree, and each run's lines tell one
// story: start first, summary last with the exit status, every port ending
// once.
#include "upload/FailureKind.h"
#include "FirmwareFixture.h"
#include "PtyDevice.h"
#include "SchemaCheck.h"
#include "SimulatedBootloader.h"
#include "TerminalScreen.h"
#include "UploadProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

// Runs qumo-upload --json in many situations and checks its lines twice: singly against the
// schema, and together as the account of one run. A data row names devices, which become COM3 and
// up, and arguments, whose placeholders are replaced by files written for that row. After the run
// the schema check comes first, then the exit status, then the order and number of events. Two
// further tests answer no on a simulated terminal, and compare the schema's failure kinds with the
// program's own list. Each row gets a fresh ports folder and work folder from init, and cleanup
// drops the ports folder before the next one is made.
QString schemaViolations(const QByteArray& lines)
{
    return ::schemaViolations(lines, QStringLiteral(QUMO_EVENTS_SCHEMA), QStringLiteral(QUMO_VALIDATE_JSON));
}

QJsonObject schema()
{
    // A schema that cannot be opened gives an empty object, from which kindsAreTheSchemas collects
    // no names.
    QFile file(QStringLiteral(QUMO_EVENTS_SCHEMA));
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// Gives failure messages the run at a glance, in the order printed, such as "start version done
// summary".
QString names(const QList<QJsonObject>& events)
{
    QStringList list;
    for (const QJsonObject& event : events)
        list.append(event.value("event").toString());
    return list.join(' ');
}

} // namespace

class QumoUploadJsonTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void everyLineHoldsToTheSchema_data();
    void everyLineHoldsToTheSchema();
    void declinedAtTheQuestion();
    void kindsAreTheSchemas();

private:
    // Pointers, because QtTest calls init and cleanup around every data row and each row needs new
    // folders.
    std::unique_ptr<TemporaryPortsFolder> ports;
    std::unique_ptr<QTemporaryDir> dir;
};

void QumoUploadJsonTest::cleanup()
{
    // Must happen before init makes the next folder: assigning over a living one would create the
    // new folder first and destroy the old one after, and the old one's restored environment would
    // then replace the new one's.
    ports.reset();
}

void QumoUploadJsonTest::init()
{
    ports = std::make_unique<TemporaryPortsFolder>();
    dir = std::make_unique<QTemporaryDir>();
}

void QumoUploadJsonTest::everyLineHoldsToTheSchema_data()
{
    QTest::addColumn<QStringList>("devices"); // COM3 and on: simulator options, or "silent"
    QTest::addColumn<QStringList>("arguments"); // FILE: a good firmware file, BAD: a refused one
    QTest::addColumn<bool>("interrupt");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("events"); // that must be among the lines

    const QStringList good{"--version", "1.00"};
    // The options differ from the defaults on purpose: the settings check further down expects 3
    // retries and 800 ms here, and 20 and 5000 where a row names none.
    QTest::newRow("one port done, one refusing a record")
        << QStringList{good.join(' '), "--reject 1"}
        << QStringList{"-y", "--retries", "3", "--reply-within", "800", "-p", "3", "-p", "4", "FILE"}
        << false << 1 << QStringList{"start", "version", "progress", "done", "error", "summary"};
    QTest::newRow("silent port") << QStringList{"silent"} << QStringList{"-y", "--retries", "2", "-p", "3", "FILE"} << false
                                 << 1 << QStringList{"start", "error", "summary"};
    QTest::newRow("no such device") << QStringList() << QStringList{"-y", "-p", "200", "FILE"} << false << 1
                                    << QStringList{"start", "error", "summary"};
    QTest::newRow("one port skipped, one done") << QStringList{"--version 1.23", good.join(' ')}
                                                << QStringList{"-y", "--skip-same", "-p", "3", "-p", "4", "FILE"} << false << 0
                                                << QStringList{"start", "version", "skipped", "done", "summary"};
    QTest::newRow("--info") << QStringList{good.join(' ')} << QStringList{"--info", "-p", "3"} << false << 0
                            << QStringList{"start", "version", "done", "summary"};
    // The delay keeps the upload going long enough for the signal to arrive in its middle. Status
    // 130 is the shell's convention for SIGINT, 128 + 2.
    QTest::newRow("interrupted") << QStringList{"--delay 40"} << QStringList{"-y", "-p", "3", "FILE"} << true << 130
                                 << QStringList{"start", "version", "progress", "error", "summary"};
    QTest::newRow("file refused") << QStringList() << QStringList{"-y", "-p", "3", "BAD"} << false << 2
                                  << QStringList{"start", "error", "summary"};
    QTest::newRow("usage error") << QStringList() << QStringList{"-y", "-p", "COMx", "FILE"} << false << 2
                                 << QStringList{"start", "error", "summary"};
    // Without -y the program would have to ask, and with no terminal to ask on it must refuse with
    // status 2 instead of waiting.
    QTest::newRow("no terminal and no --yes") << QStringList() << QStringList{"-p", "3", "FILE"} << false << 2
                                              << QStringList{"start", "error", "summary"};
    QTest::newRow("--convert") << QStringList() << QStringList{"--convert", "INTELHEX", "--firmware-version", "2.0", "OUT"}
                               << false << 0 << QStringList{"start", "summary"};
    QTest::newRow("--list-ports") << QStringList{"silent"} << QStringList{"--list-ports"} << false << 0
                                  << QStringList{"port"};
}

void QumoUploadJsonTest::everyLineHoldsToTheSchema()
{
    QFETCH(QStringList, devices);
    QFETCH(QStringList, arguments);
    // Both lists own their devices until the function returns, so the pseudo-terminals stay in
    // place while the program runs.
    std::vector<std::unique_ptr<SimulatedBootloader>> bootloaders;
    std::vector<std::unique_ptr<PtyDevice>> silent;
    for (qsizetype i = 0; i < devices.size(); ++i) {
        // The place in the row decides the number: the first device is COM3, the second COM4,
        // which the -p arguments of the rows rely on.
        const int port = 3 + int(i);
        if (devices[i] == "silent") {
            silent.push_back(std::make_unique<PtyDevice>(port));
            continue;
        }
        bootloaders.push_back(std::make_unique<SimulatedBootloader>(
            port, dir->filePath(QStringLiteral("image%1.bin").arg(port)), devices[i].split(' ', Qt::SkipEmptyParts)));
        QVERIFY(bootloaders.back()->ready());
    }
    const QString file = writeFirmwareFile(*dir, "firmware.hex", 120);
    const QString bad = dir->filePath("bad.hex");
    const QString intelHex = dir->filePath("build.hex");
    QFile badFile(bad);
    QFile intelHexFile(intelHex);
    // The same record as in the Intel HEX file below, with a wrong checksum. The bytes 04 01 00 00
    // 12 34 56 78 add up to 0x119, and the low byte 0x19 needs 0xE7 to reach zero; E6 misses by
    // one.
    QVERIFY(badFile.open(QIODevice::WriteOnly) && badFile.write("0401000012345678E6\r\n1.23\r\n") > 0);
    QVERIFY(intelHexFile.open(QIODevice::WriteOnly) && intelHexFile.write(":0401000012345678E7\n:00000001FF\n") > 0);
    badFile.close();
    intelHexFile.close();
    // Replaces whole arguments in the row's own copy, so the options keep their places and can be
    // looked up in the same list later.
    for (QString& argument : arguments) {
        if (argument == "FILE")
            argument = file;
        else if (argument == "BAD")
            argument = bad;
        else if (argument == "INTELHEX")
            argument = intelHex;
        else if (argument == "OUT")
            argument = dir->filePath("converted.hex");
    }

    QProcess process;
    UploadProcess::start(process, QStringList{"--json"} + arguments);
    QFETCH(bool, interrupt);
    if (interrupt) {
        QByteArray seen;
        // The signal waits for a first progress line, so it interrupts a transfer under way and
        // not the opening of the port.
        QVERIFY(QTest::qWaitFor([&] {
            seen += process.readAllStandardOutput();
            return seen.contains("\"progress\"");
        }, 20000));
        ::kill(pid_t(process.processId()), SIGINT);
        UploadProcess run = UploadProcess::finish(process, 10000);
        // What the wait has read is gone from the process's buffer, so it is put back in front;
        // without it the schema check would see just the tail of the run.
        run.out.prepend(seen);
        QTEST(run.status, "status");
        QCOMPARE(schemaViolations(run.out), QString());
        return;
    }
    const UploadProcess run = UploadProcess::finish(process);
    // An empty output has no line that could break the schema, so it is ruled out first, with
    // standard error as the explanation.
    QVERIFY2(!run.out.isEmpty(), run.err.constData());
    const QString violations = schemaViolations(run.out);
    QVERIFY2(violations.isEmpty(), qPrintable(violations));
    QTEST(run.status, "status");

    QFETCH(QStringList, events);
    QSet<QString> seen;
    for (const QJsonObject& event : run.events())
        seen.insert(event.value("event").toString());
    // The row's events must all appear, but others may appear too; the order is checked below for
    // start and summary.
    for (const QString& wanted : std::as_const(events))
        QVERIFY2(seen.contains(wanted), qPrintable(wanted + " missing in: " + names(run.events())));
    if (seen.contains("port"))
        return; // a listing, not a run
    // One story: start, the ports' events, each port's one end, summary.
    const QList<QJsonObject> all = run.events();
    QCOMPARE(all.first().value("event").toString(), QStringLiteral("start"));
    QCOMPARE(all.last().value("event").toString(), QStringLiteral("summary"));
    // A script may read the status from the summary or from the process, so the two must agree.
    QCOMPARE(all.last().value("status").toInt(), run.status);
    QCOMPARE(run.events("start").size(), 1);
    QCOMPARE(run.events("summary").size(), 1);
    // The settings that bound each port's wait, as given or by default.
    const QString action = all.first().value("action").toString();
    if (action == u"upload" || action == u"info") {
        const QJsonObject settings = all.first().value("settings").toObject();
        const qsizetype replyWithin = arguments.indexOf("--reply-within");
        // The value follows its option in the list: for "--reply-within", "800" the index plus one
        // gives 800. An index of -1 means the option is absent, and the default 5000 is expected.
        QCOMPARE(settings.value("replyWithinMs").toInt(), replyWithin < 0 ? 5000 : arguments.at(replyWithin + 1).toInt());
        const qsizetype retries = arguments.indexOf("--retries");
        QCOMPARE(settings.value("retries").toInt(), retries < 0 ? 20 : arguments.at(retries + 1).toInt());
    }
    for (const QJsonValue row : all.last().value("ports").toArray()) {
        const QString port = row.toObject().value("port").toString();
        // The sum catches both mistakes: a port that is reported done and then in error counts 2,
        // and one that silently drops out counts 0.
        const qsizetype ends =
            run.events("done", port).size() + run.events("skipped", port).size() + run.events("error", port).size();
        QVERIFY2(ends == 1, qPrintable(port + ": " + names(all)));
    }
}

// --json on a person's terminal still asks; a no ends every port as declined.
void QumoUploadJsonTest::declinedAtTheQuestion()
{
    SimulatedBootloader bootloader(3, dir->filePath("image.bin"));
    QVERIFY(bootloader.ready());
    const QString lines = dir->filePath("lines.json");
    // Standard output goes to the file while the question appears on the terminal, so the JSON can
    // be checked without the prompt mixed in.
    TerminalScreen terminal(UploadProcess::program(), {"--json", "-p", "3", writeFirmwareFile(*dir, "firmware.hex", 10)},
                            dir->path(), lines);
    QVERIFY(terminal.started());
    // Before anything is shown the index is -1, for which value() returns an empty string, so the
    // wait simply goes on.
    QVERIFY(QTest::qWaitFor([&] { return terminal.lines().value(terminal.lines().size() - 1).endsWith("[y/N]"); }, 10000));
    QVERIFY(terminal.type({"n", "Enter"}));
    QVERIFY(QTest::qWaitFor([&] { return terminal.exitStatus().has_value(); }, 10000));
    QCOMPARE(*terminal.exitStatus(), 3);
    QFile file(lines);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // No process is started through this object; it is filled by hand to use its events() on the
    // lines from the file.
    UploadProcess run;
    run.out = file.readAll();
    QCOMPARE(schemaViolations(run.out), QString());
    QCOMPARE(run.events("error", "COM3").value(0).value("kind").toString(), QStringLiteral("declined"));
    QCOMPARE(run.events("summary").value(0).value("kind").toString(), QStringLiteral("declined"));
    QCOMPARE(run.events("summary").value(0).value("status").toInt(), 3);
}

void QumoUploadJsonTest::kindsAreTheSchemas()
{
    const QJsonObject definitions = schema().value("$defs").toObject();
    QStringList listed;
    for (const char* name : {"portKind", "runKind"})
        for (const QJsonValue kind : definitions.value(name).toObject().value("enum").toArray())
            listed.append(kind.toString());
    // Compares order as well as names: the port kinds come first, then the run kinds. A kind added
    // to the program or to the schema alone fails here.
    QCOMPARE(listed, failureNames());
}

QTEST_GUILESS_MAIN(QumoUploadJsonTest)
#include "tst_qumouploadjson.moc"
