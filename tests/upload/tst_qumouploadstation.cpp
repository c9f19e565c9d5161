// qumo-upload --station against simulated boards that appear and leave as
// they do on a production line: a device path that comes and goes, by-id
// style links found by a glob, a board swapped on a fixed cable, a board
// that stays, boards held to a stated bound on their answers. Each board is
// flashed once, and every record line holds to the schema, also when the
// station is killed in the middle of a board.
#include "FirmwareFixture.h"
#include "protocol/BootloaderProtocol.h"
#include "PtyDevice.h"
#include "SampleFirmware.h"
#include "SchemaCheck.h"
#include "SimulatedBootloader.h"
#include "TerminalScreen.h"
#include "UploadProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString violations(const QByteArray& lines)
{
    return schemaViolations(lines, QStringLiteral(QUMO_EVENTS_SCHEMA), QStringLiteral(QUMO_VALIDATE_JSON));
}

// One simulated board: a bootloader on a pseudo-terminal of its own.
class Board {
public:
    Board(int com, const QString& image, const QStringList& options)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(QUMO_BOOTLOADER),
                      QStringList{"--port", QString::number(com), "--image", image} + options);
    }
    ~Board()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(3000);
        }
    }
    // The pseudo-terminal it took, once it says so.
    QString device()
    {
        QElapsedTimer waited;
        waited.start();
        while (!log.contains('\n') && waited.elapsed() < 5000) {
            process.waitForReadyRead(100);
            log += process.readAll();
        }
        return QRegularExpression(QStringLiteral("is (/dev/pts/\\d+)")).match(QString::fromLatin1(log)).captured(1);
    }
    QString com()
    {
        device();
        return QRegularExpression(QStringLiteral("^(COM\\d+)")).match(QString::fromLatin1(log)).captured(1);
    }
    bool waitForEnd(int ms) { return process.state() == QProcess::NotRunning || process.waitForFinished(ms); }
    int imagesCompleted()
    {
        while (process.waitForReadyRead(100))
            log += process.readAll();
        return int(printed().count("image complete"));
    }
    // All it printed so far; once it ended, its closing summary too.
    const QByteArray& printed()
    {
        log += process.readAll();
        return log;
    }

private:
    QProcess process;
    QByteArray log;
};

// A link to a board's terminal, as udev makes one while the board is there.
bool plug(const QString& link, const QString& device)
{
    QDir().mkpath(QFileInfo(link).path());
    return !device.isEmpty() && QFile::link(device, link);
}

QList<QJsonObject> jsonLines(const QByteArray& bytes)
{
    QList<QJsonObject> lines;
    for (const QByteArray& line : bytes.split('\n'))
        if (!line.isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    return lines;
}

QList<QJsonObject> boardsOf(const QList<QJsonObject>& lines)
{
    QList<QJsonObject> boards;
    for (const QJsonObject& line : lines)
        if (line.value("event").toString() == QStringLiteral("board"))
            boards.append(line);
    return boards;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits until standard output of the station shows `count` board lines.
bool waitForBoards(QProcess& station, QByteArray& out, int count, int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (boardsOf(jsonLines(out)).size() < count && waited.elapsed() < ms) {
        station.waitForReadyRead(100);
        out += station.readAllStandardOutput();
    }
    return boardsOf(jsonLines(out)).size() >= count;
}

// The station's run beside what each of its boards printed, its closing
// summary last.
struct BoardsRun {
    UploadProcess station;
    QList<QByteArray> boardLogs;
};

} // namespace

class QumoUploadStationTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void boardsThatComeAndGo_data();
    void boardsThatComeAndGo();
    void aBoardSwappedOnAFixedCable_data();
    void aBoardSwappedOnAFixedCable();
    void aBoardThatLeavesOnItsEndRecord();
    void aBoardThatStaysIsFlashedOnce_data();
    void aBoardThatStaysIsFlashedOnce();
    void killedInTheMiddleOfABoard();
    void theTallyOnATerminal();
    void aPortHeldByAnotherProgram();
    void refusals_data();
    void refusals();

private:
    // Boards placed one after another at `links` (or all at once), each
    // leaving when its upload ended; the station's output and exit status.
    BoardsRun runBoards(const QString& watch, const QStringList& links, bool together, const QString& firmware,
                        const QStringList& boardOptions, const QStringList& stationOptions);

    std::unique_ptr<TemporaryPortsFolder> ports;
    std::unique_ptr<QTemporaryDir> dir;
    QString logPath;
};

void QumoUploadStationTest::init()
{
    ports = std::make_unique<TemporaryPortsFolder>();
    dir = std::make_unique<QTemporaryDir>();
    logPath = dir->filePath("records.jsonl");
}

void QumoUploadStationTest::cleanup()
{
    dir.reset();
    ports.reset();
}

BoardsRun QumoUploadStationTest::runBoards(const QString& watch, const QStringList& links, bool together,
                                           const QString& firmware, const QStringList& boardOptions,
                                           const QStringList& stationOptions)
{
    QProcess station;
    UploadProcess::start(station, QStringList{"--station", "--json", "--log", logPath, "--count", QString::number(links.size()),
                                              "-p", dir->filePath(watch)}
                                      + stationOptions + QStringList{firmware});
    std::vector<std::unique_ptr<Board>> boards;
    const auto place = [&](int index) {
        boards.push_back(std::make_unique<Board>(20 + index, dir->filePath(QStringLiteral("image-%1.bin").arg(index)),
                                                 QStringList{"--once"} + boardOptions));
        return boards.back()->device();
    };
    const auto leave = [&](int index) {
        // The link goes with the board, as udev removes it.
        const bool ended = boards[size_t(index)]->waitForEnd(30000);
        QFile::remove(dir->filePath(links[index]));
        return ended;
    };
    if (together) {
        QStringList devices;
        for (int index = 0; index < links.size(); ++index)
            devices.append(place(index));
        for (int index = 0; index < links.size(); ++index)
            plug(dir->filePath(links[index]), devices[index]);
        for (int index = 0; index < links.size(); ++index)
            leave(index);
    } else {
        for (int index = 0; index < links.size(); ++index) {
            plug(dir->filePath(links[index]), place(index));
            if (!leave(index))
                break;
        }
    }
    BoardsRun run{UploadProcess::finish(station, 30000), {}};
    for (const std::unique_ptr<Board>& board : boards)
        run.boardLogs.append(board->printed());
    return run;
}

void QumoUploadStationTest::boardsThatComeAndGo_data()
{
    QTest::addColumn<QString>("watch");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<bool>("together");
    QTest::addColumn<int>("records");
    QTest::addColumn<QStringList>("boardOptions");
    QTest::addColumn<QStringList>("stationOptions");

    const QStringList path(3, QStringLiteral("board"));
    QTest::newRow("a device path that comes and goes") << "board" << path << false << 40 << QStringList() << QStringList();
    QStringList byId;
    for (const char* serial : {"A1", "B2", "C3"})
        byId.append(QStringLiteral("by-id/usb-Qumo_Board_%1-if00-port0").arg(QLatin1String(serial)));
    QTest::newRow("by-id names by a glob") << "by-id/usb-Qumo_Board_*-if00-port0" << byId << false << 40 << QStringList()
                                           << QStringList();
    QStringList many;
    for (int index = 0; index < 32; ++index)
        many.append(QStringLiteral("boards/b%1").arg(index));
    QTest::newRow("32 boards one after another") << "boards/b*" << many << false << 8 << QStringList() << QStringList();
    QTest::newRow("32 boards all at once") << "boards/b*" << many << true << 8 << QStringList() << QStringList();
    // A board that answers within a stated bound, on a line that loses
    // replies, or erasing for a second after the programming-mode reply
    // while input is lost.
    const QStringList one{"board"};
    const QStringList bound{"--reply-within", "250"};
    QTest::newRow("replies lost, a 250 ms bound") << "board" << one << false << 40
                                                  << QStringList{"--drop", "0.05", "--seed", "3"} << bound;
    QTest::newRow("an erase of a second, a 250 ms bound") << "board" << one << false << 40
                                                          << QStringList{"--erase", "1000"} << bound;
}

void QumoUploadStationTest::boardsThatComeAndGo()
{
    QFETCH(QString, watch);
    QFETCH(QStringList, links);
    QFETCH(bool, together);
    QFETCH(int, records);
    QFETCH(QStringList, boardOptions);
    QFETCH(QStringList, stationOptions);
    const QString firmware = writeFirmwareFile(*dir, "firmware.txt", records);
    // A port beside the watched ones that the station must leave alone.
    PtyDevice bystander(9);
    QVERIFY(plug(dir->filePath(QFileInfo(links.first()).path() + "/usb-Other_Device-if00-port0"), bystander.slavePath()));

    const BoardsRun boardsRun = runBoards(watch, links, together, firmware, boardOptions, stationOptions);
    const UploadProcess& run = boardsRun.station;
    for (int index = 0; index < links.size(); ++index)
        QVERIFY2(fileBytes(dir->filePath(QStringLiteral("image-%1.bin").arg(index))) == expectedImage(firmware),
                 qPrintable(QStringLiteral("board %1").arg(index)));
    QCOMPARE(run.status, 0);
    QVERIFY(bystander.readAll(50, 200).isEmpty());

    const qsizetype bound = stationOptions.indexOf("--reply-within");
    const QJsonObject settings = run.events("start").value(0).value("settings").toObject();
    QCOMPARE(settings.value("replyWithinMs").toInt(), bound < 0 ? 5000 : stationOptions.at(bound + 1).toInt());
    for (int index = 0; bound >= 0 && index < links.size(); ++index) {
        const QByteArray& printed = boardsRun.boardLogs.value(index);
        const int copies = SimulatedBootloader::statIn(printed, "copies");
        const int dropped = SimulatedBootloader::statIn(printed, "replies dropped");
        const QString said = QStringLiteral("board %1 printed:\n%2").arg(index).arg(QString::fromLatin1(printed));
        // The fault struck.
        QVERIFY2(dropped + SimulatedBootloader::statIn(printed, "lost while erasing") > 0, qPrintable(said));
        // Past the bound a copy is lost for good, so a copy went out only
        // then and was the only one: the board got a record again only for
        // a reply it never sent, never for doubt or into its erase.
        QVERIFY2(copies <= dropped, qPrintable(said));
    }

    const QList<QJsonObject> boards = boardsOf(run.events());
    QCOMPARE(boards.size(), links.size());
    QSet<int> numbers;
    for (const QJsonObject& board : boards) {
        QCOMPARE(board.value("result").toString(), QStringLiteral("passed"));
        QCOMPARE(board.value("records").toInt(), records);
        QVERIFY(links.contains(QDir(dir->path()).relativeFilePath(board.value("port").toString())));
        numbers.insert(board.value("board").toInt());
    }
    QCOMPARE(numbers.size(), links.size());
    const QJsonObject tally = run.events("summary").value(0).value("boards").toObject();
    QCOMPARE(tally.value("passed").toInt(), links.size());

    const QByteArray records_ = fileBytes(logPath);
    QCOMPARE(jsonLines(records_).size(), links.size());
    QCOMPARE(violations(records_), QString());
    QCOMPARE(violations(run.out), QString());
}

void QumoUploadStationTest::aBoardSwappedOnAFixedCable_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("backAfterMs");
    QTest::addColumn<bool>("sameBoard");

    // The port stays. A bootloader that answers on it within the end
    // record's wait for its answer (2 s, or the bound when tighter) and 3 s
    // of quiet after it is the board just flashed; later, the next board.
    QTest::newRow("the next board after 6 s") << QStringList() << 6000 << false;
    QTest::newRow("a 250 ms bound, the next board after 4 s") << QStringList{"--reply-within", "250"} << 4000 << false;
    QTest::newRow("a 50 ms bound, the bootloader back after 2.4 s") << QStringList{"--reply-within", "50"} << 2400 << true;
}

void QumoUploadStationTest::aBoardSwappedOnAFixedCable()
{
    QFETCH(QStringList, options);
    QFETCH(int, backAfterMs);
    QFETCH(bool, sameBoard);
    const QString firmware = writeFirmwareFile(*dir, "firmware.txt", 40);
    Board line(0, dir->filePath("image.bin"), {"--restart-on-end", "--new-board-after", QString::number(backAfterMs)});
    const QString com = line.com();
    QVERIFY(!com.isEmpty());
    QProcess station;
    UploadProcess::start(station, QStringList{"--station", "--json", "--log", logPath, "--count", "2", "-p", com} + options
                                      + QStringList{firmware});
    UploadProcess run;
    if (sameBoard) {
        QByteArray out;
        QVERIFY(waitForBoards(station, out, 1, 20000));
        // Time enough for a second upload, were the board taken for a new one.
        QTest::qWait(2000);
        ::kill(pid_t(station.processId()), SIGINT);
        run = UploadProcess::finish(station, 10000);
        run.out.prepend(out);
        QCOMPARE(run.status, 130);
    } else {
        run = UploadProcess::finish(station, 60000);
        QCOMPARE(run.status, 0);
    }
    QCOMPARE(line.imagesCompleted(), sameBoard ? 1 : 2);
    QCOMPARE(fileBytes(dir->filePath("image.bin")), expectedImage(firmware));
    const QList<QJsonObject> boards = boardsOf(run.events());
    QCOMPARE(boards.size(), sameBoard ? 1 : 2);
    for (const QJsonObject& board : boards) {
        QCOMPARE(board.value("result").toString(), QStringLiteral("passed"));
        // A board whose firmware runs does not answer: nothing was read
        // back. The bootloader back said its version when asked.
        QCOMPARE(board.contains("versionAfter"), sameBoard);
    }
    QCOMPARE(violations(fileBytes(logPath)), QString());
}

void QumoUploadStationTest::aBoardThatLeavesOnItsEndRecord()
{
    // The board takes the end record without a word, starts its firmware
    // and its name leaves at once, while the station still waits for an
    // answer. Its upload passed, and its record says so.
    SampleFirmwareOptions sample;
    sample.dataBytes = 160;
    const QString firmware = dir->filePath("firmware.txt");
    QFile file(firmware);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(makeSampleFirmware(sample)) > 0);
    file.close();
    QProcess station;
    UploadProcess::start(station, {"--station", "--json", "--log", logPath, "--count", "1", "-p", dir->filePath("board"), firmware});
    Board board(20, dir->filePath("image.bin"), {"--restart-on-end"});
    QVERIFY(plug(dir->filePath("board"), board.device()));
    QTRY_COMPARE_WITH_TIMEOUT(board.imagesCompleted(), 1, 20000);
    QFile::remove(dir->filePath("board"));
    const UploadProcess run = UploadProcess::finish(station, 20000);
    QCOMPARE(run.status, 0);
    const QList<QJsonObject> boards = boardsOf(run.events());
    QCOMPARE(boards.size(), 1);
    QCOMPARE(boards.first().value("result").toString(), QStringLiteral("passed"));
    QCOMPARE(boards.first().value("records").toInt(), 11);
    QCOMPARE(jsonLines(fileBytes(logPath)).size(), 1);
}

void QumoUploadStationTest::aBoardThatStaysIsFlashedOnce_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("deviceVersion");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("staysMs");

    // The file's version is 1.23. One board stays a while after its upload,
    // asked three times whether it is still there; the others end at once.
    QTest::newRow("no policy") << QStringList() << "1.00" << "passed" << 3500;
    QTest::newRow("--skip-same, the same version") << QStringList{"--skip-same"} << "1.23" << "skipped" << 0;
    QTest::newRow("--skip-same, another version") << QStringList{"--skip-same"} << "1.00" << "passed" << 0;
    QTest::newRow("--only-newer, a newer device") << QStringList{"--only-newer"} << "2.0" << "skipped" << 0;
    QTest::newRow("--only-newer, an older device") << QStringList{"--only-newer"} << "1.22" << "passed" << 0;
}

void QumoUploadStationTest::aBoardThatStaysIsFlashedOnce()
{
    QFETCH(QStringList, options);
    QFETCH(QString, deviceVersion);
    QFETCH(QString, result);
    QFETCH(int, staysMs);
    const QString firmware = writeFirmwareFile(*dir, "firmware.txt", 20);
    // A bootloader that stays in its bootloader after the upload: the same
    // board, asked again and again, is never flashed twice.
    Board board(0, dir->filePath("image.bin"), {"--version", deviceVersion});
    const QString com = board.com();
    QVERIFY(!com.isEmpty());
    QProcess station;
    UploadProcess::start(station, QStringList{"--station", "--json", "--station-name", "line 4", "-p", com} + options
                                      + QStringList{firmware});
    QByteArray out;
    QVERIFY(waitForBoards(station, out, 1, 20000));
    QTest::qWait(staysMs);
    ::kill(pid_t(station.processId()), SIGINT);
    UploadProcess run = UploadProcess::finish(station, 10000);
    run.out.prepend(out);
    QCOMPARE(run.status, 130);

    const QList<QJsonObject> boards = boardsOf(run.events());
    QCOMPARE(boards.size(), 1);
    const QJsonObject only = boards.first();
    QCOMPARE(only.value("result").toString(), result);
    QCOMPARE(only.value("station").toString(), QStringLiteral("line 4"));
    QCOMPARE(only.value("versionBefore").toString(), deviceVersion);
    const bool passed = result == QStringLiteral("passed");
    QCOMPARE(board.imagesCompleted(), passed ? 1 : 0);
    // What the device said when asked after its upload.
    QCOMPARE(only.value("versionAfter").toString(), passed ? deviceVersion : QString());
    QCOMPARE(run.events("summary").value(0).value("boards").toObject().value(result).toInt(), 1);
    QCOMPARE(violations(run.out), QString());
}

void QumoUploadStationTest::killedInTheMiddleOfABoard()
{
    const QString firmware = writeFirmwareFile(*dir, "firmware.txt", 40);
    QProcess station;
    UploadProcess::start(station, {"--station", "--json", "--log", logPath, "-p", dir->filePath("boards/*"), firmware});
    std::vector<std::unique_ptr<Board>> boards;
    for (int index = 0; index < 2; ++index) {
        boards.push_back(std::make_unique<Board>(20 + index, dir->filePath(QStringLiteral("image-%1.bin").arg(index)),
                                                 QStringList{"--once"}));
        QVERIFY(plug(dir->filePath(QStringLiteral("boards/b%1").arg(index)), boards.back()->device()));
        QVERIFY(boards.back()->waitForEnd(20000));
    }
    QByteArray out;
    QVERIFY(waitForBoards(station, out, 2, 10000));
    // The third board takes its time over every record: killed meanwhile.
    auto slow = std::make_unique<Board>(22, dir->filePath("image-2.bin"), QStringList{"--delay", "100"});
    QVERIFY(plug(dir->filePath("boards/b2"), slow->device()));
    QTest::qWait(1500);
    station.kill();
    station.waitForFinished(5000);
    QCOMPARE(slow->imagesCompleted(), 0);

    const QByteArray lines = fileBytes(logPath);
    QVERIFY(lines.endsWith('\n'));
    QCOMPARE(jsonLines(lines).size(), 2);
    QCOMPARE(violations(lines), QString());

    // The next run appends to the same file.
    slow = std::make_unique<Board>(22, dir->filePath("image-2.bin"), QStringList{"--once"});
    QFile::remove(dir->filePath("boards/b2"));
    QVERIFY(plug(dir->filePath("boards/b2"), slow->device()));
    const UploadProcess again =
        UploadProcess::run({"--station", "--json", "--log", logPath, "--count", "1", "-p", dir->filePath("boards/*"), firmware}, 30000);
    QCOMPARE(again.status, 0);
    const QByteArray all = fileBytes(logPath);
    QVERIFY(all.startsWith(lines));
    QCOMPARE(jsonLines(all).size(), 3);
    QCOMPARE(violations(all), QString());
}

void QumoUploadStationTest::theTallyOnATerminal()
{
    const QString firmware = writeFirmwareFile(*dir, "firmware.txt", 60);
    Board board(0, dir->filePath("image.bin"), {"--delay", "20"});
    const QString com = board.com();
    QVERIFY(!com.isEmpty());
    TerminalScreen terminal(UploadProcess::program(), {"--station", "--count", "1", "-p", com, firmware}, dir->path());
    QVERIFY(terminal.started());
    const auto shown = [](const QStringList& screen) { return QStringLiteral("the screen:\n") + screen.join('\n'); };

    // While the board is in hand the tally says so, on one line.
    QStringList screen;
    QVERIFY2(QTest::qWaitFor([&] {
                 screen = terminal.lines();
                 return !screen.filter("passed 0  failed 0  skipped 0  of 1  |  uploading 1, waiting on 0 ports").isEmpty();
             }, 10000),
             qPrintable(shown(screen)));
    QVERIFY2(!screen.filter(com + ": a board with version 1.00").isEmpty(), qPrintable(shown(screen)));

    QVERIFY(QTest::qWaitFor([&] { return terminal.exitStatus().has_value(); }, 20000));
    QCOMPARE(*terminal.exitStatus(), 0);
    screen = terminal.lines();
    // The board's line stays, the live tally gives way to the final one.
    QVERIFY2(!screen.filter(QRegularExpression("^board 1 on " + com + ": passed, 60 records in \\d+\\.\\d s, version 1.00 -> 1.00$")).isEmpty(),
             qPrintable(shown(screen)));
    QVERIFY2(screen.filter("|  uploading").isEmpty(), qPrintable(shown(screen)));
    QVERIFY2(screen.contains("passed 1  failed 0  skipped 0  of 1"), qPrintable(shown(screen)));
}

void QumoUploadStationTest::aPortHeldByAnotherProgram()
{
    // The station tries the port again every 2 s and says why it does not
    // open once, naming the holder; once the holder lets go it asks there.
    PtyDevice device(0);
    const QByteArray slave = QFile::encodeName(device.slavePath());
    QProcess holder;
    holder.setChildProcessModifier([slave] {
        const int fd = ::open(slave.constData(), O_RDWR | O_NOCTTY);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
            ::_exit(126);
    });
    holder.start("sleep", {"60"});
    QVERIFY(holder.waitForStarted());
    const QByteArray said = slave + ": busy: another program holds " + slave + ": sleep (pid "
        + QByteArray::number(holder.processId()) + "); close it and try again";
    QProcess station;
    UploadProcess::start(station, {"--station", "-p", device.slavePath(), writeFirmwareFile(*dir, "firmware.txt", 4)});
    QTest::qWait(5000);
    QVERIFY(device.readAll(50, 200).isEmpty());
    holder.kill();
    holder.waitForFinished();
    QVERIFY(QTest::qWaitFor([&] { return device.readAll(50, 200).contains(BootloaderProtocol::VersionQuery); }, 5000));
    station.terminate();
    const UploadProcess run = UploadProcess::finish(station, 10000);
    QCOMPARE(run.status, 128 + SIGTERM);
    QVERIFY2(run.err.count(said) == 1, run.err.constData());
}

void QumoUploadStationTest::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");

    QTest::newRow("--count without --station") << QStringList{"--count", "3", "-y", "-p", "3", "FILE"} << "--count goes with --station";
    QTest::newRow("no port to watch") << QStringList{"--station", "FILE"} << "name the ports to watch with -p";
    QTest::newRow("a glob in a folder's name") << QStringList{"--station", "-p", "/dev/serial/*/x", "FILE"}
                                               << "only the last part of a path may hold";
    QTest::newRow("a malformed identity") << QStringList{"--station", "-p", "usb:0403", "FILE"} << "a USB identity reads";
    QTest::newRow("a record file that cannot be") << QStringList{"--station", "--log", "/nonexistent/records.jsonl", "-p", "3", "FILE"}
                                                  << "cannot open the record file";
    QTest::newRow("--count of none") << QStringList{"--station", "--count", "0", "-p", "3", "FILE"} << "--count takes a number";
    for (const char* bound : {"9", "60001", "soon"})
        QTest::addRow("--reply-within %s", bound) << QStringList{"--station", "--reply-within", bound, "-p", "3", "FILE"}
                                                 << "--reply-within takes a number from 10 to 60000";
}

void QumoUploadStationTest::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    arguments.replaceInStrings(QStringLiteral("FILE"), writeFirmwareFile(*dir, "firmware.txt", 4));
    const UploadProcess run = UploadProcess::run(arguments);
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(said.toUtf8()), run.err.constData());
}

QTEST_GUILESS_MAIN(QumoUploadStationTest)
#include "tst_qumouploadstation.moc"
