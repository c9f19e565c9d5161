// qumo-upload against the simulated bootloader (or a device the test plays)
// on pseudo-terminals: whole uploads, several ports at once, every failure
// with its status and message, and what it refuses to start.
#include "firmware/FirmwareFile.h"
#include "FirmwareFixture.h"
#include "HelperChecks.h"
#include "PtyDevice.h"
#include "SimulatedBootloader.h"
#include "UploadProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QDeadlineTimer>
#include <QDir>

#include <csignal>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so a missing image
// shows up as a failed comparison with the expected bytes rather than as an error of its own.
QByteArray fileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every port in the events ends with exactly one done or error, and that
// end is its last event.
bool everyPortEndsOnce(const UploadProcess& run, const QStringList& ports)
{
    // These checks use the HELPER_ macros because QVERIFY and QCOMPARE leave the function without
    // a value, which a function returning bool cannot do. Callers wrap the call in QVERIFY so that
    // a failure here ends their test too.
    for (const QString& port : ports) {
        QList<QJsonObject> own;
        // An event without a port, such as the summary, gives an empty string here and is counted
        // for no port.
        for (const QJsonObject& event : run.events())
            if (event.value("port").toString() == port)
                own.append(event);
        HELPER_VERIFY2(!own.isEmpty(), qPrintable(port));
        const QString last = own.last().value("event").toString();
        HELPER_VERIFY2(last == "done" || last == "error", qPrintable(port + " ends with " + last));
        // The count is needed besides the look at the last event: an error followed by a done
        // would end well, but adds up to 2.
        HELPER_COMPARE(run.events("done", port).size() + run.events("error", port).size(), 1);
    }
    // last() needs a list that is not empty. The loop has shown that for any list of ports with at
    // least one entry, so call this with at least one port.
    HELPER_COMPARE(run.events().last().value("event").toString(), QStringLiteral("summary"));
    return true;
}

// A firmware file whose last record is a data record: `records` record
// lines of 4 bytes each, the first loading at 0100, no end-of-file record.
QString writeFileWithoutEndRecord(const QTemporaryDir& dir, int records)
{
    QByteArray text;
    for (int i = 0; i < records; ++i) {
        // The fourth record (i = 3) loads at 0x100 + 12 = 0x10C, the address that the messages in
        // lastDataRecordMustBeAnswered_data() name. Changing the record length here changes those
        // messages.
        const int address = 0x100 + 4 * i;
        // The count byte comes first, then the address high byte first, then the type. The length
        // is passed along so that the array holds exactly that one byte.
        QByteArray record{"\x04", 1};
        record += char(address >> 8);
        record += char(address & 0xFF);
        // The record type 00, data. It is appended as a char: an empty string literal would append
        // nothing and shift the bytes after it.
        record += '\0';
        // The data differs from record to record, 11 12 13 14 in the first and 44 45 46 47 in the
        // fourth, so a test that compares bytes can tell which record it received.
        for (int b = 0; b < 4; ++b)
            record += char(0x11 * (i + 1) + b);
        // The checksum makes the bytes of a record add up to 0 modulo 256. For the first record 04
        // + 01 + 00 + 00 + 11 + 12 + 13 + 14 is 4F in hexadecimal, and its negative, cut to one
        // byte, is B1.
        quint8 sum = 0;
        for (const char byte : std::as_const(record))
            sum += quint8(byte);
        record += char(quint8(-sum));
        text += record.toHex().toUpper() + "\r\n";
    }
    text += "1.23\r\n";
    const QString path = dir.filePath("no-end-record.hex");
    QFile file(path);
    // An empty path reports a failure to write. The text may still sit in the file's buffer at
    // this point; it reaches the disk when `file` is destroyed on return, before a caller can
    // start a process that reads it.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() ? path : QString();
}

// Plays a device that answers the version query, the programming-mode
// command and every record but the last with a one-line OK.
bool answerAllButLast(PtyDevice& device, const QByteArrayList& records)
{
    // Each read asks for exactly the length of the message that must come next, so an extra or
    // missing byte makes this comparison or the next one fail. The exchange is strictly in turn:
    // the host sends the next message after the reply to the one before.
    HELPER_COMPARE(device.readFromHost(2), QByteArray("V\r"));
    // The hexadecimal escape ends at 10 because the letter O is no hexadecimal digit. A reply text
    // that went on with a letter from A to F would need the literal split in two there.
    HELPER_VERIFY(device.write("V1.00\x10OK\r"));
    HELPER_COMPARE(device.readFromHost(3), QByteArray("F1\r"));
    HELPER_VERIFY(device.write("F1OK\r"));
    for (qsizetype i = 0; i + 1 < records.size(); ++i) {
        HELPER_COMPARE(device.readFromHost(int(records[i].size())), records[i]);
        HELPER_VERIFY(device.write("OK\r"));
    }
    // The last record is taken off the line but left unanswered, so the caller chooses the reply,
    // or silence. `records` must not be empty, since last() has nothing to return then.
    HELPER_COMPARE(device.readFromHost(int(records.last().size())), records.last());
    return true;
}

// While it lives, XDG_CONFIG_HOME names an empty folder that may not be
// written (root may still write it: isEmpty() tells whether anything did).
class EmptyConfigHome {
public:
    EmptyConfigHome() : previous(qgetenv("XDG_CONFIG_HOME"))
    {
        // Reading and entering stay allowed, so the folder can be looked up and listed, while
        // creating a file in it fails for an ordinary user.
        QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    }
    ~EmptyConfigHome()
    {
        // A variable that was not set before comes back as an empty one, which the XDG rules treat
        // like an unset one.
        qputenv("XDG_CONFIG_HOME", previous);
        // Members are destroyed after this body, so the folder is writable again by the time
        // QTemporaryDir removes it with whatever it may contain.
        QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Hidden is asked for explicitly: without it a dot file written into the folder would go
    // unnoticed and the folder would pass for empty.
    bool isEmpty() const { return QDir(home.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }

private:
    QTemporaryDir home;
    QByteArray previous;
};

} // namespace

// Runs the real qumo-upload as a child process and judges it from outside: exit status, both
// output streams, the bytes on the pseudo-terminal and the image the simulated device kept. Qt
// Test calls init() before and cleanup() after each data row, so a row starts with its own ports
// folder and its own files. Tests either let SimulatedBootloader answer or play the device
// themselves through PtyDevice where the exact order of bytes matters.
class QumoUploadTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void wholeUploadByteForByte_data();
    void wholeUploadByteForByte();
    void threeDevicesOneFailing();
    void failures_data();
    void failures();
    void openFailureBusy();
    void lastRecordUnansweredIsNotResent();
    void lastDataRecordMustBeAnswered_data();
    void lastDataRecordMustBeAnswered();
    void strayBytesDoNotPostponeGivingUp_data();
    void strayBytesDoNotPostponeGivingUp();
    void oneLostReplyCostsFewCopies();
    void refusesBeforeSending_data();
    void refusesBeforeSending();
    void convertedFileUploadsTheSameImage();
    void strictDevices_data();
    void strictDevices();
    void quietLineCostIsTold_data();
    void quietLineCostIsTold();
    void interruptClosesAndReports();
    void interruptAtTheConfirmation_data();
    void interruptAtTheConfirmation();
    void infoPrintsVersion();

private:
    std::unique_ptr<TemporaryPortsFolder> ports;
    // This folder is not reset in cleanup(): it changes no environment, so it may live until
    // init() replaces it.
    std::unique_ptr<QTemporaryDir> dir;
};

// Each folder is gone before the next is made, so that the environment it
// restores is the one from before the tests.
void QumoUploadTest::cleanup()
{
    // In init() the new object is built before the assignment destroys the old one. Left set, the
    // old folder would be destroyed last and put its saved environment back over that of the new
    // one.
    ports.reset();
}

void QumoUploadTest::init()
{
    ports = std::make_unique<TemporaryPortsFolder>();
    dir = std::make_unique<QTemporaryDir>();
}

void QumoUploadTest::wholeUploadByteForByte_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("portsFolder"); // qumo-upload is given one
    QTest::newRow("number") << "7" << false << true;
    QTest::newRow("COM name") << "COM7" << true << true;
    QTest::newRow("lower-case com name") << "com7" << false << true;
    QTest::newRow("device path") << "slave" << true << true;
    QTest::newRow("device path, no ports folder") << "slave" << true << false;
}

// One clean upload of 40 records for each way to name a port, with the result read either as JSON
// events or as the text a person sees. Both kinds of row first pass the same checks on status,
// image and repeated records.
void QumoUploadTest::wholeUploadByteForByte()
{
    QFETCH(QString, port);
    QFETCH(bool, json);
    const QString file = writeFirmwareFile(*dir, "firmware.hex", 40);
    const QString image = dir->filePath("image.bin");
    SimulatedBootloader bootloader(7, image);
    QVERIFY(bootloader.ready());
    // The path of the pseudo-terminal is known only once the simulator runs, so the data row holds
    // the word "slave" in its place.
    if (port == "slave")
        port = bootloader.device();
    QStringList arguments{"-p", port, "-y", file};
    if (json)
        arguments.prepend("--json");
    QFETCH(bool, portsFolder);
    // It must be set up before the run, since a child process takes its environment when it
    // starts. It goes at the end of this function, before cleanup() drops the ports folder, so the
    // two changes to the environment are undone in the reverse order.
    std::optional<EmptyConfigHome> emptyHome;
    if (!portsFolder)
        emptyHome.emplace();
    const UploadProcess run = UploadProcess::run(arguments);
    QVERIFY2(run.status == 0, run.err.constData());
    QVERIFY2(!emptyHome || emptyHome->isEmpty(), "qumo-upload wrote into the configuration folder");
    // The simulator is a partner with its own pace and may still be at work when qumo-upload has
    // ended. Reading the image before it says it has finished could find it incomplete.
    QVERIFY(QTest::qWaitFor([&] { return bootloader.finished(); }, 5000));
    QCOMPARE(fileContent(image), expectedImage(file));
    // On a line that loses nothing, a record that went out twice is a fault even though the image
    // would still be right.
    QCOMPARE(bootloader.stat("repeated"), 0);
    // The number and both spellings of the name are reported as COM7; a device path is reported as
    // it was given.
    const QString shown = port.startsWith("/") ? port : QStringLiteral("COM7");
    if (!json) {
        // Progress goes to standard error; standard output keeps the result.
        QVERIFY2(run.err.contains(shown.toLatin1() + ": device version 1.00, file version 1.23"), run.err.constData());
        QVERIFY2(!run.out.contains("device version") && !run.out.contains("of 40 records"), run.out.constData());
        // The row is matched column by column: port, device version, file version, result, then
        // 40/40 and a 0. The final white space keeps that 0 from matching the start of a longer
        // entry.
        QVERIFY2(QRegularExpression(shown + "\\s+1\\.00\\s+1\\.23\\s+done\\s+40/40\\s+0\\s").match(QString::fromLatin1(run.out)).hasMatch(),
                 run.out.constData());
        return;
    }
    QVERIFY(everyPortEndsOnce(run, {shown}));
    QCOMPARE(run.events("start").value(0).value("file").toObject().value("version").toString(), QStringLiteral("1.23"));
    QCOMPARE(run.events("version").value(0).value("versionBefore").toString(), QStringLiteral("1.00"));
    QVERIFY(!run.events("progress").isEmpty());
    const QJsonObject done = run.events("done").value(0);
    QCOMPARE(done.value("records").toInt(), 40);
    QCOMPARE(done.value("total").toInt(), 40);
    QCOMPARE(done.value("fileVersion").toString(), QStringLiteral("1.23"));
    QVERIFY(done.value("lastRecordAcknowledged").toBool());
    QCOMPARE(done.value("endRecord").toString(), QStringLiteral("answered"));
    QCOMPARE(run.events("summary").value(0).value("status").toInt(), 0);
}

// Uploads to three ports in one run, the middle one hopeless. A failure on one port must neither
// stop nor spoil the others, yet it must show in the exit status.
void QumoUploadTest::threeDevicesOneFailing()
{
    const QString file = writeFirmwareFile(*dir, "firmware.hex", 60);
    SimulatedBootloader first(3, dir->filePath("3.bin"));
    // A share of 1 refuses whatever record comes, so the upload stops at record 1 after as many
    // sends as --retries allows: 4 here, the number in the expected message.
    SimulatedBootloader refusing(4, dir->filePath("4.bin"), {"--reject", "1"});
    SimulatedBootloader third(5, dir->filePath("5.bin"), {"--version", "0.9"});
    QVERIFY(first.ready() && refusing.ready() && third.ready());
    const UploadProcess run = UploadProcess::run({"--json", "--retries", "4", "-p", "3", "-p", "4", "-p", "5", "-y", file});
    QCOMPARE(run.status, 1);
    QVERIFY(everyPortEndsOnce(run, {"COM3", "COM4", "COM5"}));
    // Three ports with one ending each and two of them done leave exactly one error, the one
    // looked up next.
    QCOMPARE(run.events("done").size(), 2);
    const QJsonObject error = run.events("error", "COM4").value(0);
    QCOMPARE(error.value("kind").toString(), QStringLiteral("rejected"));
    QCOMPARE(error.value("message").toString(),
             QStringLiteral("the device refused record 1 of 60 (address 0100) 4 times"));
    QCOMPARE(error.value("record").toInt(), 1);
    QCOMPARE(error.value("recordAddress").toString(), QStringLiteral("0100"));
    QCOMPARE(run.events("version", "COM5").value(0).value("versionBefore").toString(), QStringLiteral("0.9"));
    // The refusing device is not waited for, because its upload never gets to the end of the file.
    QVERIFY(QTest::qWaitFor([&] { return first.finished() && third.finished(); }, 5000));
    QCOMPARE(fileContent(dir->filePath("3.bin")), expectedImage(file));
    QCOMPARE(fileContent(dir->filePath("5.bin")), expectedImage(file));
    // The rows stand in the order of the -p options, so index 1 is COM4 and index 2 is COM5.
    const QJsonArray rows = run.events("summary").value(0).value("ports").toArray();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[1].toObject().value("result").toString(), QStringLiteral("error"));
    QCOMPARE(rows[1].toObject().value("kind").toString(), QStringLiteral("rejected"));
    QCOMPARE(rows[2].toObject().value("versionBefore").toString(), QStringLiteral("0.9"));
    QCOMPARE(rows[2].toObject().value("fileVersion").toString(), QStringLiteral("1.23"));
}

void QumoUploadTest::failures_data()
{
    QTest::addColumn<QString>("device"); // none, silent, or the simulator's options
    QTest::addColumn<QStringList>("simulatorOptions");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");

    // The message stops before the device's number because failures() looks for it as a part of
    // the whole text.
    QTest::newRow("no such device") << "none" << QStringList() << "open"
                                    << "cannot open the port: no such device: /dev/ttyS";
    // The counts in these messages follow from failures(): 3 sends from --retries 3, and 12
    // records from the file it writes.
    QTest::newRow("silent device") << "silent" << QStringList() << "silent"
                                   << "the device stayed silent through 3 sends of the version query";
    QTest::newRow("record refused") << "simulator" << QStringList{"--reject", "1"} << "rejected"
                                    << "the device refused record 1 of 12 (address 0100) 3 times";
    QTest::newRow("adapter unplugged") << "simulator" << QStringList{"--vanish-after", "5"} << "unplugged"
                                       << "is gone, the adapter was unplugged";
}

void QumoUploadTest::failures()
{
    QFETCH(QString, device);
    QFETCH(QStringList, simulatorOptions);
    const QString file = writeFirmwareFile(*dir, "firmware.hex", 12);
    // COM200 has neither a link nor a ttyS device.
    int port = 200;
    // Both are declared out here so that the device outlives the branch that makes it. The silent
    // one has to stay open through two runs, and for "none" both stay null and the port keeps its
    // number 200.
    std::unique_ptr<PtyDevice> silent;
    std::unique_ptr<SimulatedBootloader> bootloader;
    if (device == "silent") {
        port = 8;
        silent = std::make_unique<PtyDevice>(port);
    } else if (device == "simulator") {
        port = 8;
        bootloader = std::make_unique<SimulatedBootloader>(port, dir->filePath("image.bin"), simulatorOptions);
        QVERIFY(bootloader->ready());
    }
    const QString shown = QStringLiteral("COM%1").arg(port);
    QFETCH(QString, message);
    // The JSON run comes first because its error event supplies the kind that the table of the
    // second, plain run must show.
    const UploadProcess json = UploadProcess::run({"--json", "--retries", "3", "-p", QString::number(port), "-y", file});
    QCOMPARE(json.status, 1);
    QVERIFY(everyPortEndsOnce(json, {shown}));
    const QJsonObject error = json.events("error").value(0);
    // QTEST compares with the column of that name in the current data row.
    QTEST(error.value("kind").toString(), "kind");
    QVERIFY2(error.value("message").toString().contains(message), qPrintable(error.value("message").toString()));
    if (bootloader)
        return; // it has ended; a person's run is the same but for its output
    const UploadProcess plain = UploadProcess::run({"--retries", "3", "-p", QString::number(port), "-y", file});
    QCOMPARE(plain.status, 1);
    QVERIFY2(plain.err.startsWith("qumo-upload: " + shown.toLatin1() + ": ") && plain.err.contains(message.toLatin1()),
             plain.err.constData());
    // The white space on both sides makes the kind match as a column of its own and not as a piece
    // of a longer word.
    QVERIFY2(QRegularExpression(shown + "\\s.*\\s" + error.value("kind").toString() + "\\s").match(QString::fromLatin1(plain.out)).hasMatch(),
             plain.out.constData());
}

void QumoUploadTest::openFailureBusy()
{
    const QString file = writeFirmwareFile(*dir, "firmware.hex", 5);
    PtyDevice device(9);
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal, and
    // LOCK_NB makes the test fail at once instead of hanging if the lock is taken. The lock
    // belongs to this open file, so the descriptor must stay open until the run is over.
    const int held = ::open(QFile::encodeName(device.slavePath()).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0);
    const UploadProcess run = UploadProcess::run({"--json", "-p", "9", "-y", file});
    ::close(held);
    QCOMPARE(run.status, 1);
    const QJsonObject error = run.events("error", "COM9").value(0);
    QCOMPARE(error.value("kind").toString(), QStringLiteral("open"));
    QVERIFY2(error.value("message").toString().contains("busy: another program holds"),
             qPrintable(error.value("message").toString()));
    // A port that could not be had must not see a single byte, not even the version query.
    QCOMPARE(device.readAll(100, 300), QByteArray());
}

void QumoUploadTest::lastRecordUnansweredIsNotResent()
{
    // A device that starts its new firmware on the last record, unanswered.
    const QString file = writeFirmwareFile(*dir, "firmware.hex", 4);
    const QByteArrayList records = recordsOf(file);
    PtyDevice device(7);
    QProcess process;
    UploadProcess::start(process, {"--json", "-p", "7", "-y", file});
    QCOMPARE(device.readFromHost(2), QByteArray("V\r"));
    QVERIFY(device.write("V1.00\x10OK\r"));
    QCOMPARE(device.readFromHost(3), QByteArray("F1\r"));
    QVERIFY(device.write("F1OK\r"));
    for (qsizetype i = 0; i + 1 < records.size(); ++i) {
        QCOMPARE(device.readFromHost(int(records[i].size())), records[i]);
        QVERIFY(device.write("OK\r"));
    }
    QCOMPARE(device.readFromHost(int(records.last().size())), records.last());
    // The device keeps quiet and listens before finish() collects the result, so a second copy of
    // the end record would turn up here. The resends count checked below covers what comes after
    // this listening time.
    QCOMPARE(device.readAll(1500, 3000), QByteArray());
    const UploadProcess run = UploadProcess::finish(process);
    QCOMPARE(run.status, 0);
    const QJsonObject done = run.events("done").value(0);
    // The end record counts among the 4 although nothing acknowledged it; the two fields after
    // this one tell the difference.
    QCOMPARE(done.value("records").toInt(), 4);
    QCOMPARE(done.value("resends").toInt(), 0);
    QVERIFY(!done.value("lastRecordAcknowledged").toBool());
    QCOMPARE(done.value("endRecord").toString(), QStringLiteral("unanswered"));
    QCOMPARE(run.events("summary").value(0).value("ports").toArray().at(0).toObject().value("endRecord").toString(),
             QStringLiteral("unanswered"));
}

void QumoUploadTest::lastDataRecordMustBeAnswered_data()
{
    QTest::addColumn<QByteArray>("reply"); // to the last record's first copy, then nothing
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");

    // Three sends come from --retries 3 in the test, and 010C is the address of the fourth record,
    // 0x100 + 3 * 4.
    QTest::newRow("never answered") << QByteArray() << "silent"
                                    << "the device stayed silent through 3 sends of record 4 of 4 (address 010C)";
    // One refusal decides the kind even though the later copies meet silence: the upload is
    // reported as rejected, with the number of refusals and not the number of sends.
    QTest::newRow("refused once, then silence") << QByteArray("NOOK\r") << "rejected"
                                                << "the device refused record 4 of 4 (address 010C) 1 times";
}

void QumoUploadTest::lastDataRecordMustBeAnswered()
{
    // Only an end-of-file record may be left unanswered: a device that has
    // not taken the last data record has a hole where it belongs.
    const QString file = writeFileWithoutEndRecord(*dir, 4);
    const QByteArrayList records = recordsOf(file);
    // This also guards answerAllButLast(), which needs at least one record, and ties the file to
    // the "4 of 4" of the messages.
    QCOMPARE(records.size(), 4);
    PtyDevice device(7);
    QProcess process;
    // --retries counts sends, the first included. answerAllButLast() takes the first copy of the
    // last record off the line, so two more copies must be waiting there at the end.
    UploadProcess::start(process, {"--json", "--retries", "3", "-p", "7", "-y", file});
    QVERIFY(answerAllButLast(device, records));
    QFETCH(QByteArray, reply);
    if (!reply.isEmpty())
        QVERIFY(device.write(reply));
    const UploadProcess run = UploadProcess::finish(process, 30000);
    QVERIFY2(run.status == 1, run.out.constData());
    QVERIFY(everyPortEndsOnce(run, {"COM7"}));
    const QJsonObject error = run.events("error").value(0);
    QTEST(error.value("kind").toString(), "kind");
    QTEST(error.value("message").toString(), "message");
    // Only acknowledged records count: the three that answerAllButLast() answered, not the last
    // one that was sent.
    QCOMPARE(error.value("records").toInt(), 3);
    // The record went out again, as any unanswered one does.
    QCOMPARE(device.readAll(100, 1000), records.last() + records.last());
}

void QumoUploadTest::strayBytesDoNotPostponeGivingUp_data()
{
    QTest::addColumn<QString>("device"); // scripted, or the simulator's options
    QTest::addColumn<QStringList>("simulatorOptions");
    // How a failure must begin; the simulator's device may also let it finish.
    QTest::addColumn<QString>("message");

    // One reply for two copies, then nothing that ends a line.
    QTest::newRow("a copy's reply lost, then a stray byte every 300 ms")
        << "scripted" << QStringList() << "the device stayed silent through 3 sends of record 3 of 6 (address 0108)";
    // The seed fixes which replies are dropped, but timing still plays a part, so the row does not
    // name the record at which the upload gives up.
    QTest::newRow("700 ms late, half the replies dropped, stray bytes")
        << "simulator" << QStringList{"--delay", "700", "--drop", "0.5", "--stray", "300", "--seed", "1"}
        << "the device stayed silent through 3 sends of ";
}

void QumoUploadTest::strayBytesDoNotPostponeGivingUp()
{
    // Bytes that make no reply line are no sign of life: each copy has its
    // time to be answered, and the upload must end by itself.
    QFETCH(QString, device);
    QFETCH(QStringList, simulatorOptions);
    const QString file = writeFirmwareFile(*dir, "firmware.hex", 6);
    const QStringList arguments{"--json", "--retries", "3", "-p", "7", "-y", file};
    constexpr int GenerousMs = 30000;
    UploadProcess run;
    // It stays null for the scripted device, and the checks below use that: only a run against the
    // simulator may end with status 0.
    std::unique_ptr<SimulatedBootloader> bootloader;
    if (device == "scripted") {
        const QByteArrayList records = recordsOf(file);
        PtyDevice scripted(7);
        QProcess process;
        UploadProcess::start(process, arguments);
        QCOMPARE(scripted.readFromHost(2), QByteArray("V\r"));
        QVERIFY(scripted.write("V1.00\x10OK\r"));
        QCOMPARE(scripted.readFromHost(3), QByteArray("F1\r"));
        QVERIFY(scripted.write("F1OK\r"));
        QCOMPARE(scripted.readFromHost(int(records[0].size())), records[0]);
        QVERIFY(scripted.write("OK\r"));
        // The first copy's reply is lost; the second copy is answered.
        QCOMPARE(scripted.readFromHost(int(records[1].size())), records[1]);
        // The same record again, the host's second copy. It gets one OK for two sends, which
        // leaves the host unable to tell which copy was answered when it turns to record 3, where
        // the scripted device has nothing more to say.
        QCOMPARE(scripted.readFromHost(int(records[1].size())), records[1]);
        QVERIFY(scripted.write("OK\r"));
        QDeadlineTimer deadline(GenerousMs);
        // The deadline ends the loop if stray bytes do keep the upload alive; finish() then finds
        // the process still running and the status check fails.
        while (!deadline.hasExpired() && process.state() != QProcess::NotRunning) {
            QVERIFY(scripted.write("~"));
            // This wait sets the pace of the stray bytes, one in 300 ms, and returns early when
            // the process ends. It also lets QProcess notice that end, which state() reports at
            // the top of the loop.
            process.waitForFinished(300);
        }
        run = UploadProcess::finish(process, 1000);
    } else {
        bootloader = std::make_unique<SimulatedBootloader>(7, dir->filePath("image.bin"), simulatorOptions);
        QVERIFY(bootloader->ready());
        run = UploadProcess::run(arguments, GenerousMs);
        // The upload may have given up halfway, so the simulator is stopped here and not waited
        // for until it has finished, as other tests do.
        bootloader->stop();
    }
    // -1: it was still running when the test gave up on it and killed it.
    QVERIFY2(run.status == 1 || (run.status == 0 && bootloader),
             qPrintable(QStringLiteral("status %1: %2").arg(run.status).arg(QString::fromLatin1(run.out))));
    if (bootloader)
        QVERIFY2(bootloader->stat("stray bytes") > 0, bootloader->log().constData());
    QVERIFY(everyPortEndsOnce(run, {"COM7"}));
    // Giving up is not demanded of the simulator's row, but a success is worth nothing unless the
    // image is the file's. The hexadecimal form makes a mismatch readable in the test's output.
    if (run.status == 0) {
        QCOMPARE(fileContent(dir->filePath("image.bin")).toHex(), expectedImage(file).toHex());
        return;
    }
    const QJsonObject error = run.events("error", "COM7").value(0);
    QCOMPARE(error.value("kind").toString(), QStringLiteral("silent"));
    QFETCH(QString, message);
    QVERIFY2(error.value("message").toString().startsWith(message), qPrintable(error.value("message").toString()));
}

void QumoUploadTest::oneLostReplyCostsFewCopies()
{
    // Replies carry no number: after one lost reply the host may doubt which
    // copy an OK answers. Each record after it then costs one copy at most,
    // sent at once rather than after a wait, and the doubt is gone by the end
    // record, whose OK must be known for its own.
    const QString file = writeFirmwareFile(*dir, "firmware.hex", 20);
    const QByteArrayList records = recordsOf(file);
    PtyDevice device(7);
    QProcess process;
    UploadProcess::start(process, {"--json", "-p", "7", "-y", file});
    QCOMPARE(device.readFromHost(2), QByteArray("V\r"));
    QVERIFY(device.write("V1.00\x10OK\r"));
    QCOMPARE(device.readFromHost(3), QByteArray("F1\r"));
    QVERIFY(device.write("F1OK\r"));
    // Records framed by their count byte, each answered at once but for the
    // first copy of the second record.
    QList<int> receptions(records.size(), 0);
    // Bytes collect here across reads, since one read may bring half a record or more than one.
    QByteArray input;
    QDeadlineTimer deadline(120000);
    // The loop ends as soon as the end record has come and been answered. If the deadline ends it
    // instead, the upload has not succeeded and the checks below fail.
    while (receptions.last() == 0 && !deadline.hasExpired()) {
        input += device.readAll(20, 200);
        // Besides its data a record has 5 bytes: count, two for the address, type and checksum. A
        // record of 4 data bytes is thus complete at 9. The cast keeps a count of 0x80 or more
        // from turning negative where char is signed.
        while (!input.isEmpty() && input.size() >= quint8(input[0]) + 5) {
            const QByteArray message = input.left(quint8(input[0]) + 5);
            input.remove(0, message.size());
            // A record is recognised by its whole content, so a damaged or wrongly framed message
            // gives -1 and fails the test instead of being counted for some record.
            const qsizetype index = records.indexOf(message);
            QVERIFY2(index >= 0, message.toHex().constData());
            // The count goes up before the test, so this skips the reply to the first copy of the
            // second record alone. Its second copy makes the count 2 and is answered like the
            // rest.
            if (++receptions[index] == 1 && index == 1)
                continue;
            QVERIFY(device.write("OK\r"));
        }
    }
    const UploadProcess run = UploadProcess::finish(process, 30000);
    QVERIFY2(run.status == 0, run.out.constData());
    QCOMPARE(receptions.first(), 1);
    QCOMPARE(receptions[1], 2);
    for (qsizetype i = 2; i < receptions.size(); ++i)
        QVERIFY2(receptions[i] <= 2, qPrintable(QStringLiteral("record %1 went out %2 times").arg(i).arg(receptions[i])));
    QCOMPARE(receptions.last(), 1);
    QCOMPARE(run.events("done").value(0).value("endRecord").toString(), QStringLiteral("answered"));
}

void QumoUploadTest::refusesBeforeSending_data()
{
    QTest::addColumn<QByteArray>("fileText");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("error");

    QTest::newRow("checksum") << QByteArray("0401000012345678E7\r\n020104009ABCA4\r\n1.23\r\n") << QStringList{"-y"}
                              << "line 2: the checksum pair does not match the sum of the other pairs; nothing was sent";
    // The checksum E6 is right for this line, so the address 0200 is the sole reason to refuse it.
    QTest::newRow("first line") << QByteArray("0402000012345678E6\r\n1.23\r\n") << QStringList{"-y"}
                                << "line 1: characters 3 to 6 must read 0100";
    QTest::newRow("Intel HEX checksum") << QByteArray(":0401000012345678E8\r\n:00000001FF\r\n") << QStringList{"-y"}
                                        << "line 1: the checksum does not match";
    // The file is good and only the consent is missing: the test's child process has no terminal
    // on which to ask for it.
    QTest::newRow("no terminal and no --yes") << QByteArray("0401000012345678E7\r\n1.23\r\n") << QStringList()
                                              << "no terminal to ask whether to overwrite the firmware: add --yes";
    QTest::newRow("bad rate") << QByteArray("0401000012345678E7\r\n1.23\r\n") << QStringList{"-y", "--baud", "12345"}
                              << "--baud takes one of 110, 300";
    QTest::newRow("reply bound below the line's own time")
        << QByteArray("0401000012345678E7\r\n1.23\r\n") << QStringList{"-y", "--reply-within", "5"}
        << "--reply-within takes a number from 10 to 60000";
    // An empty text stands for no file at all: the test then writes nothing and passes on a path
    // that does not exist.
    QTest::newRow("no such file") << QByteArray() << QStringList{"-y"} << "missing.hex: no such file";
}

void QumoUploadTest::refusesBeforeSending()
{
    QFETCH(QByteArray, fileText);
    QFETCH(QStringList, options);
    QString file = dir->filePath("missing.hex");
    if (!fileText.isEmpty()) {
        file = dir->filePath("firmware.hex");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(fileText) == fileText.size());
    }
    // A working device has to be present on the port. Otherwise the upload could fail for want of
    // one, and the silence checked at the end would prove nothing.
    PtyDevice device(7);
    const UploadProcess run = UploadProcess::run(QStringList{"-p", "7"} + options + QStringList{file});
    // Status 2 tells a run that was refused before it began from an upload that failed, which ends
    // with 1 in the other tests.
    QCOMPARE(run.status, 2);
    QFETCH(QString, error);
    QVERIFY2(QString::fromLocal8Bit(run.err).contains(error), run.err.constData());
    QCOMPARE(device.readAll(100, 500), QByteArray());
}

void QumoUploadTest::convertedFileUploadsTheSameImage()
{
    // A toolchain's file: the same records with colons, no version line.
    const QString windowFile = writeFirmwareFile(*dir, "window.hex", 30);
    // The text ends in a line break, so the split leaves an empty piece at the end:
    // "A\r\n1.23\r\n" gives "A\r", "1.23\r" and "". The two removals drop that piece and the
    // version line. The carriage returns left on the other lines are trimmed in the loop.
    QByteArrayList lines = fileContent(windowFile).split('\n');
    lines.removeLast();
    lines.removeLast();
    QByteArray intelHex;
    for (const QByteArray& line : std::as_const(lines))
        intelHex += ":" + line.trimmed() + "\n";
    const QString toolchainFile = dir->filePath("toolchain.hex");
    QFile out(toolchainFile);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(intelHex) == intelHex.size());
    // Closing writes out what is still buffered, so that the converter, a separate process, finds
    // the whole file.
    out.close();

    const QString converted = dir->filePath("converted.hex");
    const UploadProcess conversion = UploadProcess::run({"--convert", toolchainFile, "--firmware-version", "2.5", converted});
    QVERIFY2(conversion.status == 0, conversion.err.constData());
    // The converted file must pass the same line checks as a file in the native format and end in
    // the bare version given on the command line.
    const FirmwareFile::TCheckedLines checked =
        FirmwareFile::checkLines(FirmwareFile::splitLines(fileContent(converted)));
    QCOMPARE(checked.fault, FirmwareFile::TFault::None);
    QCOMPARE(checked.lines.last(), QByteArray("2.5"));

    // Two devices take the two routes to the same image: converting first and uploading the
    // result, or uploading the toolchain's file directly. Both images are measured against the
    // file that the records came from, so an error common to both routes is caught as well.
    SimulatedBootloader fromConverted(3, dir->filePath("converted.bin"));
    SimulatedBootloader fromToolchain(4, dir->filePath("toolchain.bin"));
    QVERIFY(fromConverted.ready() && fromToolchain.ready());
    const UploadProcess first = UploadProcess::run({"--json", "-p", "3", "-y", converted});
    // A file in this form has no version line, so --firmware-version supplies what the start and
    // done events must then report.
    const UploadProcess second = UploadProcess::run({"--json", "-p", "4", "-y", "--firmware-version", "2.5", toolchainFile});
    QCOMPARE(first.status, 0);
    QCOMPARE(second.status, 0);
    QCOMPARE(second.events("start").value(0).value("file").toObject().value("version").toString(), QStringLiteral("2.5"));
    QCOMPARE(second.events("done").value(0).value("fileVersion").toString(), QStringLiteral("2.5"));
    QVERIFY(QTest::qWaitFor([&] { return fromConverted.finished() && fromToolchain.finished(); }, 5000));
    QCOMPARE(fileContent(dir->filePath("converted.bin")), expectedImage(windowFile));
    QCOMPARE(fileContent(dir->filePath("toolchain.bin")), expectedImage(windowFile));
}

void QumoUploadTest::strictDevices_data()
{
    QTest::addColumn<QStringList>("simulatorOptions");
    QTest::addColumn<int>("records");
    // Numbers of the simulator's summary that must not be 0, so that the
    // fault did happen.
    QTest::addColumn<QStringList>("faults");
    // False where the device may drop the last record's reply.
    QTest::addColumn<bool>("lastAcknowledged");

    // The list of faults is empty here because lateness alone leaves no number in the summary that
    // the row could rely on.
    QTest::newRow("600 ms late") << QStringList{"--delay", "600"} << 8 << QStringList() << true;
    // Copies go out at twice the turnaround seen: a jump past it brings some.
    QTest::newRow("answers every copy, a slow erase at every sector")
        << QStringList{"--delay", "100", "--sector-erase", "900", "--sector", "16"} << 12
        << QStringList{"copies", "slow sector erases"} << true;
    QTest::newRow("700 ms late, refusing some records")
        << QStringList{"--delay", "700", "--reject", "0.3", "--seed", "5"} << 8 << QStringList{"on purpose"} << true;
    QTest::newRow("in two lines, slow erases") << QStringList{"--two-line", "--sector-erase", "900", "--sector", "16"}
                                               << 12 << QStringList{"copies"} << true;
    // A two-line refusal ends in "OK" too: that "OK" acknowledges nothing.
    QTest::newRow("in two lines, both copies of a record refused")
        << QStringList{"--two-line", "--reject-record", "2:2"} << 9 << QStringList{"on purpose"} << true;
    // The value of --reject-record names a record and how many times it is refused: 2:1 refuses it
    // once, while the 2:2 of the row before refuses both copies.
    QTest::newRow("in two lines, busy, a record refused once")
        << QStringList{"--two-line", "--busy", "--delay", "20", "--reject-record", "2:1"} << 9
        << QStringList{"on purpose"} << true;
    QTest::newRow("in two lines, refusing a fifth of the records")
        << QStringList{"--two-line", "--reject", "0.2", "--seed", "3"} << 9 << QStringList{"on purpose"} << true;
    // A copy of a slow record is answered later still, while the next
    // record is out, and that next record is refused once: the late OK
    // belongs to the copy, not to it.
    QTest::newRow("slow erases, slower copies, the next record refused once")
        << QStringList{"--sector-erase", "600", "--sector", "16", "--slow-duplicate", "1300", "--reject-record", "4:1"}
        << 9 << QStringList{"copies", "on purpose", "slow sector erases"} << true;
    QTest::newRow("one byte at a time") << QStringList{"--split", "20"} << 8 << QStringList() << true;
    // Rows with random faults fix the seed, so that the fault each one names does occur and a
    // failure can be repeated. After a change in how the simulator draws its numbers, another seed
    // may be needed.
    QTest::newRow("dropping replies") << QStringList{"--drop", "0.2", "--seed", "3"} << 8 << QStringList{"dropped"} << true;
    // This seed draws an answer later than twice the slowest before it: a copy.
    QTest::newRow("600 ms to 2 s late") << QStringList{"--delay", "600", "--jitter", "1400", "--seed", "1"} << 5
                                        << QStringList{"copies"} << true;
    QTest::newRow("600 ms late, both copies of a record refused")
        << QStringList{"--delay", "600", "--reject-record", "2:2"} << 6 << QStringList{"on purpose", "copies"} << true;
    QTest::newRow("busy: input lost while it works")
        << QStringList{"--busy", "--delay", "600", "--jitter", "600", "--seed", "4"} << 6 << QStringList{"lost while busy"}
        << true;
    // The erase has to outlast the host's pause before the first record. If that pause grew beyond
    // 600 ms, nothing would be lost while erasing and the row would fail on its fault count.
    QTest::newRow("erasing after F1 beyond the pause") << QStringList{"--erase", "600"} << 8
                                                       << QStringList{"lost while erasing"} << true;
    // Faults this rare need many bytes to show up, hence 40 records where the other rows make do
    // with 5 to 12.
    QTest::newRow("bytes lost and garbled on the line")
        << QStringList{"--lose-bytes", "0.02", "--garble-bytes", "0.02", "--wire-baud", "38400", "--seed", "7"} << 40
        << QStringList{"bytes lost", "garbled"} << true;
    // Copies paced by the slowest answer seldom meet the device at work; the
    // first record meets its erase for sure.
    QTest::newRow("a bit of everything")
        << QStringList{"--delay", "300", "--jitter", "500", "--busy", "--erase", "450", "--lose-bytes", "0.01",
                       "--garble-bytes", "0.01", "--drop", "0.05", "--reject", "0.05", "--split", "1", "--wire-baud",
                       "38400", "--seed", "11"}
        << 8 << QStringList{"lost while erasing"} << false;
}

// Each row is an awkward device that must still end up with the right image, under the default
// number of retries. Success alone is not enough: the row's faults must also have occurred, or it
// would have tested an easy device.
void QumoUploadTest::strictDevices()
{
    QFETCH(QStringList, simulatorOptions);
    QFETCH(int, records);
    const QString file = writeFirmwareFile(*dir, "firmware.hex", records);
    SimulatedBootloader bootloader(6, dir->filePath("image.bin"), simulatorOptions);
    QVERIFY(bootloader.ready());
    const UploadProcess run = UploadProcess::run({"--json", "-p", "6", "-y", file});
    QVERIFY2(run.status == 0, run.out.constData());
    QVERIFY2(QTest::qWaitFor([&] { return bootloader.finished(); }, 10000), bootloader.log().constData());
    QCOMPARE(fileContent(dir->filePath("image.bin")).toHex(), expectedImage(file).toHex());
    // This comes after the simulator has finished, so its numbers are final. The log goes into the
    // message because it shows which fault failed to happen.
    QFETCH(QStringList, faults);
    for (const QString& fault : std::as_const(faults))
        QVERIFY2(bootloader.stat(fault) > 0, qPrintable(fault + ": " + bootloader.log()));
    QFETCH(bool, lastAcknowledged);
    if (lastAcknowledged)
        QVERIFY(run.events("done").value(0).value("lastRecordAcknowledged").toBool());
}

void QumoUploadTest::quietLineCostIsTold_data()
{
    QTest::addColumn<QStringList>("simulatorOptions");
    QTest::addColumn<QStringList>("uploadOptions");
    QTest::addColumn<bool>("told");
    // The first record's copies meet the erase twice; the third waits for
    // a quiet line of 5 s after the second, 4 s of which are its own.
    QTest::newRow("a board that erases after programming mode") << QStringList{"--erase", "1000"} << QStringList() << true;
    // With 250 ms as the bound, waiting for late answers costs so little that the hint would be
    // noise, and the option it recommends is already in use.
    QTest::newRow("the same board under a stated bound")
        << QStringList{"--erase", "1000"} << QStringList{"--reply-within", "250"} << false;
    QTest::newRow("a board that answers at once") << QStringList() << QStringList() << false;
}

// What waiting for late answers cost is told, with the option that makes it
// cheap, only where the default bound made the line wait.
void QumoUploadTest::quietLineCostIsTold()
{
    QFETCH(QStringList, simulatorOptions);
    QFETCH(QStringList, uploadOptions);
    QFETCH(bool, told);
    const QString file = writeFirmwareFile(*dir, "firmware.hex", 8);
    SimulatedBootloader bootloader(6, dir->filePath("image.bin"), simulatorOptions);
    QVERIFY(bootloader.ready());
    // Run without --json, because the sentence looked for is meant for a person and goes to
    // standard error.
    const UploadProcess run = UploadProcess::run(QStringList{"-p", "6", "-y", file} + uploadOptions);
    QVERIFY2(run.status == 0, run.err.constData());
    QVERIFY2(QTest::qWaitFor([&] { return bootloader.finished(); }, 10000), bootloader.log().constData());
    QCOMPARE(fileContent(dir->filePath("image.bin")).toHex(), expectedImage(file).toHex());
    const QRegularExpressionMatch quiet =
        QRegularExpression(QStringLiteral("COM6: ([0-9.]+) s of it left the line quiet in case late answers came; a board "
                                          "known to answer within less than 5 s can say so with --reply-within MS\n"))
            .match(QString::fromUtf8(run.err));
    // Comparing the two flags checks both directions: the hint must appear where the row expects
    // it and stay away where it does not.
    QVERIFY2(quiet.hasMatch() == told, run.err.constData());
    // About 4 s are expected, the part of the 5 s quiet line that nothing else accounts for. The
    // range leaves room for timing but shuts out a second quiet line, which would take the figure
    // well past 5.1.
    if (told)
        QVERIFY2(quiet.captured(1).toDouble() >= 3.5 && quiet.captured(1).toDouble() <= 5.1, run.err.constData());
}

void QumoUploadTest::interruptClosesAndReports()
{
    // At 50 ms or more for each answer, 200 records take at least 10 s, so the signal arrives long
    // before the upload could be over.
    const QString file = writeFirmwareFile(*dir, "firmware.hex", 200);
    SimulatedBootloader bootloader(5, dir->filePath("image.bin"), {"--delay", "50"});
    QVERIFY(bootloader.ready());
    QProcess process;
    UploadProcess::start(process, {"--json", "-p", "5", "-y", file});
    // Reading takes the output out of the process, so the events seen here are gone from the run
    // collected below, and only later ones may be checked there. A progress event cut in two by a
    // read does no harm, as another follows.
    QVERIFY(QTest::qWaitFor([&] { return process.readAllStandardOutput().contains("\"progress\""); }, 20000));
    ::kill(pid_t(process.processId()), SIGINT);
    const UploadProcess run = UploadProcess::finish(process, 10000);
    // The shell's convention for a process ended by a signal: 128 plus the number of SIGINT, 2.
    QCOMPARE(run.status, 130);
    const QJsonObject error = run.events("error", "COM5").value(0);
    QCOMPARE(error.value("kind").toString(), QStringLiteral("interrupted"));
    // The message names the record that was under way, one past those acknowledged: after 3
    // acknowledged records it reads "interrupted at record 4 of 200".
    const int acknowledged = error.value("records").toInt();
    QVERIFY(acknowledged > 0 && acknowledged < 200);
    QVERIFY2(error.value("message").toString().startsWith(QStringLiteral("interrupted at record %1 of 200").arg(acknowledged + 1)),
             qPrintable(error.value("message").toString()));
}

void QumoUploadTest::interruptAtTheConfirmation_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("status");
    // What the person's terminal turns into a signal or an end of input.
    QTest::newRow("Ctrl-C") << QByteArray("\x03") << 0 << 130;
    // The end of input raises no signal, unlike Ctrl-C, yet it must end the run with the same
    // status.
    QTest::newRow("Ctrl-D") << QByteArray("\x04") << 0 << 130;
    // An empty text with a signal number means that the test sends the signal itself. 143 is 128
    // plus 15, the number of SIGTERM.
    QTest::newRow("SIGTERM") << QByteArray() << int(SIGTERM) << 143;
}

void QumoUploadTest::interruptAtTheConfirmation()
{
    QFETCH(QByteArray, typed);
    QFETCH(int, signal);
    QFETCH(int, status);
    const QString file = writeFirmwareFile(*dir, "firmware.hex", 20);
    // The log is what shows, at the end, whether the device ever answered the programming command,
    // so the simulator is made to write more of it.
    SimulatedBootloader bootloader(5, dir->filePath("image.bin"), {"--verbose"});
    QVERIFY(bootloader.ready());

    // qumo-upload on a terminal of its own, as from a person's shell.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave side cannot be opened until grantpt() and unlockpt() have succeeded on the master.
    QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
    // ptsname() returns a buffer that a later call may overwrite; the QByteArray keeps a copy, and
    // the child's setup below captures that copy by value.
    const QByteArray slavePath = ::ptsname(master);
    QProcess process;
    // This runs in the child between fork and exec. setsid() has to come first: only the leader of
    // a session without a terminal can take one with TIOCSCTTY, and without a controlling terminal
    // a typed Ctrl-C would reach nobody as a signal.
    process.setChildProcessModifier([slavePath] {
        ::setsid();
        const int slave = ::open(slavePath.constData(), O_RDWR);
        ::ioctl(slave, TIOCSCTTY, 0);
        // Input, output and errors now go to the terminal in place of the pipes that QProcess set
        // up, so the test reads the program's text from the master and not from `process`.
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(slave, fd);
    });
    // Left without -y on purpose, so that the program has to ask and stops at its question.
    UploadProcess::start(process, {"-p", "5", file});
    QByteArray screen;
    // The screen is gathered over many short polls, since the question may arrive in pieces. Each
    // poll waits 10 ms at most, which lets qWaitFor() keep handling events and watch its own 20 s
    // limit.
    QVERIFY(QTest::qWaitFor([&] {
        char buffer[4096];
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 10) > 0) {
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got > 0)
                screen.append(buffer, got);
        }
        return screen.contains("[y/N]");
    }, 20000));
    // Typed bytes go through the terminal, which turns them into a signal or an end of input,
    // while SIGTERM goes straight to the process.
    if (signal != 0)
        ::kill(pid_t(process.processId()), signal);
    else
        QCOMPARE(::write(master, typed.constData(), size_t(typed.size())), ssize_t(typed.size()));
    QVERIFY(process.waitForFinished(5000));
    ::close(master);
    QCOMPARE(process.exitCode(), status);
    // The device heard the version query and nothing after it.
    QTest::qWait(200);
    // F1OK is the device's answer to the command that starts programming. The short wait before
    // gives a command sent at the last moment time to reach the log.
    QVERIFY2(!bootloader.log().contains("F1OK"), bootloader.log().constData());
}

// Asks for the version alone, with neither a file nor a confirmation. The letter in "3.14-b" shows
// that the version is passed on as text and not read as a number.
void QumoUploadTest::infoPrintsVersion()
{
    SimulatedBootloader bootloader(7, dir->filePath("image.bin"), {"--version", "3.14-b"});
    QVERIFY(bootloader.ready());
    const UploadProcess run = UploadProcess::run({"--info", "-p", "7"});
    QCOMPARE(run.status, 0);
    QVERIFY2(run.out.contains("COM7: device version 3.14-b"), run.out.constData());
}

// The tests need an event loop for QProcess and qWaitFor() but no display, so a core application
// is enough.
QTEST_GUILESS_MAIN(QumoUploadTest)
#include "tst_qumoupload.moc"
