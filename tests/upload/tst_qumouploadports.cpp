// --list-ports, --map and --unmap on a temporary ports folder.
#include "PtyDevice.h"
#include "UploadProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTest>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs --list-ports, --map, --unmap and the checks on -p against a ports folder that is new for
// each test, and compares exit status, messages and the links in the folder. Pseudo-terminals
// stand in for serial devices, made with a COM number or with 0 for none. Links are read back
// directly as well, so a message that claims a change without making it is caught. The last test
// forks a child that turns a pseudo-terminal into a session's own terminal and holds it there
// while both ways of naming it are tried.
class QumoUploadPortsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void mapListUnmap();
    void listShowsMissingDevices();
    void refusals_data();
    void refusals();
    void sameDeviceTwice_data();
    void sameDeviceTwice();
    void aShellsTerminalIsRefusedByBoth();

private:
    // Builds the path of a number's link, so 12 gives com12 in the current ports folder. It reads
    // the member ports at each call and needs init to have run.
    QString linkOf(int number) const { return ports->path() + QStringLiteral("/com%1").arg(number); }
    std::unique_ptr<TemporaryPortsFolder> ports;
};

// Each folder is gone before the next is made, so that the environment it
// restores is the one from before the tests.
void QumoUploadPortsTest::cleanup()
{
    ports.reset();
}

void QumoUploadPortsTest::init()
{
    ports = std::make_unique<TemporaryPortsFolder>();
}

void QumoUploadPortsTest::mapListUnmap()
{
    PtyDevice device(0); // a device without a COM number yet
    QVERIFY(device.isValid());
    // Named as -p names it; the window's box stops at COM9.
    const UploadProcess map = UploadProcess::run({"--map", "COM12", device.slavePath()});
    QCOMPARE(map.status, 0);
    // A device without a stable /dev/serial/by-id name is linked as given.
    QCOMPARE(QFileInfo(linkOf(12)).symLinkTarget(), device.slavePath());
    QVERIFY2(map.out.contains("COM12 is now " + device.slavePath().toLatin1()), map.out.constData());
    QVERIFY2(map.out.contains("qumo-upload reaches it as COM12; the window offers COM1 to COM9 only"), map.out.constData());

    const UploadProcess list = UploadProcess::run({"--list-ports"});
    QCOMPARE(list.status, 0);
    QVERIFY2(list.out.contains("COM12  " + device.slavePath().toLatin1()), list.out.constData());
    const UploadProcess json = UploadProcess::run({"--list-ports", "--json"});
    bool found = false;
    // The com field is an array, and the device must carry exactly the one number 12. Other ports
    // of the machine may be listed too, so one match among them is enough.
    for (const QJsonObject& port : json.events("port"))
        found |= port.value("com").toArray() == QJsonArray{12} && port.value("device").toString() == device.slavePath();
    QVERIFY2(found, json.out.constData());

    // A second map of the number replaces the link and says what it was.
    PtyDevice other(0);
    const UploadProcess remap = UploadProcess::run({"--map", "12", other.slavePath()});
    QCOMPARE(remap.status, 0);
    QVERIFY2(remap.out.contains("COM12 pointed to " + device.slavePath().toLatin1()), remap.out.constData());
    QCOMPARE(QFileInfo(linkOf(12)).symLinkTarget(), other.slavePath());

    const UploadProcess unmap = UploadProcess::run({"--unmap", "12"});
    QCOMPARE(unmap.status, 0);
    // Asks for the link itself. An exists() check follows the link and would also be false for one
    // whose target is missing.
    QVERIFY(!QFileInfo(linkOf(12)).isSymLink());
    // The link is already gone, so a second removal is reported as a failure and not passed over.
    QCOMPARE(UploadProcess::run({"--unmap", "12"}).status, 1);
}

void QumoUploadPortsTest::listShowsMissingDevices()
{
    // The folder has to exist before a link can be put into it, and here no --map has run that
    // could have made it.
    QVERIFY(QDir().mkpath(ports->path()));
    QVERIFY(QFile::link("/dev/ttyUSB-gone-for-good", linkOf(5)));
    const UploadProcess list = UploadProcess::run({"--list-ports"});
    QCOMPARE(list.status, 0);
    QVERIFY2(list.out.contains("COM5  /dev/ttyUSB-gone-for-good  (missing: the link points to nothing)"),
             list.out.constData());
}

void QumoUploadPortsTest::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::newRow("map a device that is not there") << QStringList{"--map", "3", "/dev/ttyUSB-gone-for-good"} << 1
                                                     << "no such device";
    // /dev/null alone would be refused with status 1, as a row below shows, so status 2 here means
    // that the number is judged before the device.
    QTest::newRow("map a number out of range") << QStringList{"--map", "300", "/dev/null"} << 2 << "--map takes a COM number, such as 3 or COM3, from 1 to 256";
    QTest::newRow("map without a device") << QStringList{"--map", "3"} << 2 << "name the device to map";
    QTest::newRow("unmap a number without a link") << QStringList{"--unmap", "4"} << 1 << "COM4 has no link";
    // Told from the node, without opening it: opening a tty could reset a board.
    QTest::newRow("map a device that is not a terminal")
        << QStringList{"--map", "5", "/dev/null"} << 1
        << "/dev/null is a device but not a terminal, so no serial port; map a serial device (qumo-upload --list-ports "
           "lists them)";
    QTest::newRow("map the controlling terminal") << QStringList{"--map", "5", "/dev/tty"} << 1
                                                  << "/dev/tty stands for another terminal";
    QTest::newRow("map a folder") << QStringList{"--map", "5", "/dev"} << 1 << "/dev is a folder, not a serial port";
    const QString byNumber = ": a COM port is named by its number, such as 3 or COM3 (see --help)";
    // Near misses of a COM name: letters for the number, no number, something after it, and a
    // minus sign. Each gets a row of its own, named after the argument.
    for (const char* name : {"COMx", "COM", "com3a", "COM-1"})
        QTest::addRow("-p %s", name) << QStringList{"--info", "-p", name} << 2 << name + byNumber;
    QTest::newRow("-p a COM number out of range") << QStringList{"--info", "-p", "COM300"} << 2
                                                  << "COM300: COM numbers run from 1 to 256";
}

void QumoUploadPortsTest::refusals()
{
    QFETCH(QStringList, arguments);
    const UploadProcess run = UploadProcess::run(arguments);
    QTEST(run.status, "status");
    QFETCH(QString, error);
    QVERIFY2(run.err.contains(error.toLatin1()), run.err.constData());
}

void QumoUploadPortsTest::sameDeviceTwice_data()
{
    QTest::addColumn<QStringList>("ports"); // SLAVE stands for the device of COM2 and COM3
    QTest::addColumn<QString>("error");
    QTest::newRow("a COM number and its device") << QStringList{"2", "SLAVE"}
                                                 << "COM2 and SLAVE name the same device; name it once";
    QTest::newRow("two COM numbers of one device") << QStringList{"COM2", "3"}
                                                   << "COM2 and COM3 name the same device, SLAVE; name it once";
    QTest::newRow("one spelling twice") << QStringList{"SLAVE", "SLAVE"} << "SLAVE is named twice";
    // The message says COM2 although one argument was com2: both spellings come down to the same
    // name, so this counts as a repeat and not as two names of one device.
    QTest::newRow("a number and its COM name") << QStringList{"2", "com2"} << "COM2 is named twice";
}

// A second name of a device would only find it busy at its open.
void QumoUploadPortsTest::sameDeviceTwice()
{
    PtyDevice device(2);
    // COM2 comes with the pseudo-terminal; this adds COM3 as a second link to the same device.
    QVERIFY(QFile::link(device.slavePath(), linkOf(3)));
    // This local list hides the member of the same name, so the link above is made first, and
    // linkOf goes on using the member.
    QFETCH(QStringList, ports);
    QStringList arguments{"--info"};
    // The copy is needed because replace() changes the string it is called on, and the loop
    // variable is const.
    for (const QString& port : ports)
        arguments << "-p" << QString(port).replace("SLAVE", device.slavePath());
    const UploadProcess run = UploadProcess::run(arguments);
    QCOMPARE(run.status, 2);
    QFETCH(QString, error);
    QVERIFY2(run.err.contains(error.replace("SLAVE", device.slavePath()).toLocal8Bit()), run.err.constData());
    // Nothing may have reached the device: the repeat has to be found from the names, before any
    // port is talked to.
    QCOMPARE(device.readAll(100, 300), QByteArray());
}

// A terminal that a session runs on is refused by --map as -p refuses it,
// before a link could lead there.
void QumoUploadPortsTest::aShellsTerminalIsRefusedByBoth()
{
    PtyDevice device(0);
    QVERIFY(device.isValid());
    const QByteArray slave = device.slavePath().toLocal8Bit();
    // The child reports through this pipe that the terminal is its own, and waits on the other one
    // until the parent is done with both runs.
    int ready[2];
    int finish[2];
    QVERIFY(::pipe(ready) == 0 && ::pipe(finish) == 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    // setsid starts a session without a terminal, and the first terminal its leader opens without
    // O_NOCTTY becomes the controlling one. The child leaves through _exit, so it does not run the
    // test program's cleanup a second time.
    if (child == 0) {
        // The terminal becomes the new session's, as a shell's window is.
        if (::setsid() < 0 || ::open(slave.constData(), O_RDWR) < 0)
            ::_exit(1);
        char go = 0;
        (void)!::write(ready[1], &go, 1);
        (void)!::read(finish[0], &go, 1);
        ::_exit(0);
    }
    char go = 0;
    // Blocks until the child's byte arrives; started earlier, the program could find the terminal
    // still free.
    QCOMPARE(::read(ready[0], &go, 1), ssize_t(1));
    // Both runs come before the byte that releases the child, because the terminal belongs to a
    // running session only while the child lives.
    const UploadProcess map = UploadProcess::run({"--map", "9", device.slavePath()});
    const UploadProcess port = UploadProcess::run({"--info", "-p", device.slavePath()});
    (void)!::write(finish[1], &go, 1);
    ::waitpid(child, nullptr, 0);
    const QByteArray refusal = slave + " is the terminal of a running session, not a free serial line";
    QCOMPARE(map.status, 1);
    QVERIFY2(map.err.contains(refusal), map.err.constData());
    // The refusal must come before the link is made, so COM9 may not be left pointing at the
    // terminal.
    QVERIFY(!QFileInfo(linkOf(9)).isSymLink());
    QCOMPARE(port.status, 1);
    QVERIFY2(port.err.contains(refusal), port.err.constData());
}

QTEST_GUILESS_MAIN(QumoUploadPortsTest)
#include "tst_qumouploadports.moc"
