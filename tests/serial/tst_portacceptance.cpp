// Which devices are taken as ports: a pseudo-terminal that nobody uses is
// (the tests and the simulated bootloader play devices on them), while
// anything that is not a terminal, the stand-ins for another terminal,
// virtual consoles and someone's terminal are refused before their settings
// are touched.
#include "Muldrv32.h"
#include "ports/PosixPortNames.h"
#include "PtyDevice.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int LinkedPort = 5;

// Points COM<port> at `target`, as a user's link in the ports folder would.
bool linkPort(int port, const QString& target)
{
    const QString link = QString::fromStdString(portio::portsFolder()) + QStringLiteral("/com%1").arg(port);
    QFile::remove(link);
    return QFile::link(target, link);
}

int kindCode(portio::ErrorKind kind)
{
    return static_cast<int>(kind);
}

} // namespace

class PortAcceptanceTest : public QObject {
    Q_OBJECT
private slots:
    void whatIsNotASerialPortIsRefused_data();
    void whatIsNotASerialPortIsRefused();
    void someonesTerminalIsRefused();

private:
    TemporaryPortsFolder portsFolder;
    QTemporaryDir scratch;
};

void PortAcceptanceTest::whatIsNotASerialPortIsRefused_data()
{
    QTest::addColumn<QString>("target");
    const QString file = scratch.filePath("firmware.hex");
    QFile(file).open(QIODevice::WriteOnly);
    const QString fifo = scratch.filePath("fifo");
    ::mkfifo(fifo.toLocal8Bit().constData(), 0600);
    QTest::newRow("a file") << file;
    QTest::newRow("a folder") << scratch.path();
    QTest::newRow("a pipe") << fifo;
    QTest::newRow("a device that is not a terminal") << QStringLiteral("/dev/null");
    QTest::newRow("the controlling terminal") << QStringLiteral("/dev/tty");
    QTest::newRow("the console") << QStringLiteral("/dev/console");
    QTest::newRow("a new pseudo-terminal's master") << QStringLiteral("/dev/ptmx");
    QTest::newRow("a virtual console") << QStringLiteral("/dev/tty63");
}

void PortAcceptanceTest::whatIsNotASerialPortIsRefused()
{
    QFETCH(QString, target);
    if (!QFileInfo::exists(target))
        QSKIP("not on this system");
    QVERIFY(linkPort(LinkedPort, target));
    // The port layer alone, so that a regression opens the console without
    // also setting it raw.
    const portio::Handle handle = portio::open(LinkedPort);
    const portio::Error error = portio::lastError();
    portio::close(handle);
    QCOMPARE(handle, portio::InvalidHandle);
    if (error.kind == portio::ErrorKind::PermissionDenied)
        QSKIP("this user may not open it, so the rule is not reached");
    QCOMPARE(kindCode(error.kind), kindCode(portio::ErrorKind::NotASerialPort));
    QVERIFY2(!error.text.empty(), "the refusal says why");
}

// A pseudo-terminal that is a session's controlling terminal, as the one of
// a terminal window is, belongs to someone: neither another program nor its
// own session may take it as a port, and it keeps its settings. Once the
// session has ended it is a port like any other.
void PortAcceptanceTest::someonesTerminalIsRefused()
{
    PtyDevice device(LinkedPort);
    QVERIFY(device.isValid());
    const QByteArray slave = device.slavePath().toLocal8Bit();
    constexpr int ThroughDevTty = 7;
    QVERIFY(linkPort(ThroughDevTty, QStringLiteral("/dev/tty")));

    int ready[2];
    int finish[2];
    QVERIFY(::pipe(ready) == 0 && ::pipe(finish) == 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Only system calls and the Qt-free port layer here, after the fork.
        if (::setsid() < 0)
            ::_exit(255);
        const int terminal = ::open(slave.constData(), O_RDWR); // becomes the session's terminal
        termios cooked {};
        if (terminal < 0 || ::tcgetattr(terminal, &cooked) != 0)
            ::_exit(255);
        cooked.c_lflag |= ECHO | ICANON;
        ::tcsetattr(terminal, TCSANOW, &cooked);
        const portio::Handle own = portio::open(LinkedPort);
        const portio::ErrorKind ownKind = portio::lastError().kind;
        const portio::Handle devTty = portio::open(ThroughDevTty);
        const portio::ErrorKind devTtyKind = portio::lastError().kind;
        const bool tookOne = own != portio::InvalidHandle || devTty != portio::InvalidHandle;
        portio::close(own);
        portio::close(devTty);
        char go = 0;
        (void)!::write(ready[1], &go, 1);
        (void)!::read(finish[0], &go, 1);
        ::_exit(tookOne ? 254 : kindCode(ownKind) << 4 | kindCode(devTtyKind));
    }

    char go = 0;
    QCOMPARE(::read(ready[0], &go, 1), ssize_t(1));
    TMultiCommPortDriver driver;
    const bool opened = driver.OpenPort(LinkedPort);
    const portio::ErrorKind kind = driver.LastError(LinkedPort).kind;
    termios held {};
    ::tcgetattr(device.master(), &held);
    (void)!::write(finish[1], &go, 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const int fd : {ready[0], ready[1], finish[0], finish[1]})
        ::close(fd);

    QVERIFY(WIFEXITED(status));
    const int refusedTwice = kindCode(portio::ErrorKind::NotASerialPort) << 4
                             | kindCode(portio::ErrorKind::NotASerialPort);
    QVERIFY2(WEXITSTATUS(status) != 255, "the child could not take the terminal");
    QVERIFY2(WEXITSTATUS(status) != 254, "the session opened its own terminal as a port");
    QCOMPARE(WEXITSTATUS(status), refusedTwice);
    QVERIFY2(!opened, "another program's terminal");
    QCOMPARE(kindCode(kind), kindCode(portio::ErrorKind::NotASerialPort));
    QVERIFY2((held.c_lflag & (ECHO | ICANON)) == (ECHO | ICANON), "the terminal keeps its settings");

    QVERIFY2(driver.OpenPort(LinkedPort), "nobody's terminal any more");
}

QTEST_GUILESS_MAIN(PortAcceptanceTest)
#include "tst_portacceptance.moc"
