// What the driver tells about a port that fails: the last error of each
// port, with the system's code and text, and the two logging categories,
// qumo.serial and qumo.wire, that are silent unless turned on.
#include "MessageLog.h"
#include "Muldrv32.h"
#include "ports/PosixPortNames.h"
#include "PtyDevice.h"
#include "SerialLine.h"
#include "SerialLogging.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Gives the kind as a plain int, which fits the table's int column, prints in a QCOMPARE failure
// and can travel as a child's exit status, where only 0 to 255 survive.
int kindCode(portio::ErrorKind kind)
{
    return static_cast<int>(kind);
}

// The expected text comes from strerror at run time, so the comparisons don't depend on the
// wording or language of the system's messages.
QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool anyContains(const QStringList& messages, const QString& part)
{
    return std::any_of(messages.begin(), messages.end(), [&](const QString& m) { return m.contains(part); });
}

} // namespace

class PortDiagnosticsTest : public QObject {
    Q_OBJECT
private slots:
    void lastErrorOfAFailedOpen_data();
    void lastErrorOfAFailedOpen();
    void permissionDenied();
    void lastErrorLastsUntilTheNextOpen();
    void writeToAVanishedDeviceIsRecorded();
    void categoriesAreSilentByDefault();
    void serialTraceGivesTheSystemsReason();
    void wireTraceShowsEveryByte();
    void aRepeatedFailureIsTracedOnce();

private:
    // One test object runs all the functions, so they share this folder, and it outlives every
    // device and driver that they make.
    TemporaryPortsFolder portsFolder;
};

// The situation picks the setup in the test below; kind and code are what LastError must then
// report. The code is the errno value, kept beside the driver's own kind.
void PortDiagnosticsTest::lastErrorOfAFailedOpen_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");
    QTest::newRow("no device") << "missing" << kindCode(portio::ErrorKind::NoDevice) << ENOENT;
    QTest::newRow("held by another program") << "held" << kindCode(portio::ErrorKind::Busy) << EWOULDBLOCK;
    QTest::newRow("1.5 stop bits with 8 data bits")
        << "frame" << kindCode(portio::ErrorKind::UnsupportedSettings) << EINVAL;
}

void PortDiagnosticsTest::lastErrorOfAFailedOpen()
{
    QFETCH(QString, situation);
    QFETCH(int, kind);
    QFETCH(int, code);
    // COM200 has neither a link nor a /dev/ttyS199 unless the test makes one.
    constexpr int Port = 200;
    // Declared before both drivers, so it is destroyed after them and the device is still there
    // when they let go of the port.
    std::unique_ptr<PtyDevice> device;
    if (situation != "missing")
        device = std::make_unique<PtyDevice>(Port);
    // Lives to the end of the function, so in the "held" row the port is still taken while the
    // second driver tries it.
    TMultiCommPortDriver holder;
    if (situation == "held")
        QVERIFY(holder.OpenPort(Port));
    TMultiCommPortDriver driver;
    if (situation == "frame")
        driver.SetStopBits(sb1HALFBITS);

    QVERIFY(!driver.OpenPort(Port));
    const portio::Error error = driver.LastError(Port);
    QCOMPARE(kindCode(error.kind), kind);
    QCOMPARE(error.code, code);
    QVERIFY2(!error.text.empty(), "a text to show");
    // In the "frame" row the text need only be non-empty; the other rows must carry exactly the
    // system's words for their code.
    if (situation != "frame")
        QCOMPARE(QString::fromLocal8Bit(error.text), systemText(code));
}

// The error that most often stops a first upload on Linux. As root, a child
// that has become nobody plays the user who is not in the dialout group.
void PortDiagnosticsTest::permissionDenied()
{
    constexpr int Port = 9;
    PtyDevice device(Port);
    const QByteArray slave = device.slavePath().toLocal8Bit();
    // With mode 0 even the owner is refused, so an ordinary user needs no other setup. Root would
    // still get in, hence the change of user in the child.
    QVERIFY(::chmod(slave.constData(), 0) == 0);
    // The ports folder must be readable to the child, or it falls back to
    // /dev/ttyS8 and meets another error.
    QDir folder(portsFolder.path());
    // Opens up the folder itself and the two above it, since reaching a path needs search
    // permission on each folder along it. Results are ignored, as a parent may belong to another
    // user.
    for (int level = 0; level < 3; ++level, folder.cdUp())
        QFile::setPermissions(folder.path(), QFile::permissions(folder.path()) | QFile::ExeOther | QFile::ReadOther);

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // The group goes first: once setuid has given up root, setgid would be refused. 255
        // reports a failed change of user, so that it isn't taken for a verdict on the port.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(255);
        // The child leaves by _exit, which skips the exit handlers and buffered output copied from
        // the test program. Its status is the error kind, or 254 if the port opened after all.
        const portio::Handle handle = portio::open(Port);
        ::_exit(handle == portio::InvalidHandle ? kindCode(portio::lastError().kind) : 254);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal has no exit status to decode, so this comes before the checks of
    // the status.
    QVERIFY(WIFEXITED(status));
    QVERIFY2(WEXITSTATUS(status) != 255, "could not become another user");
    QCOMPARE(WEXITSTATUS(status), kindCode(portio::ErrorKind::PermissionDenied));
}

void PortDiagnosticsTest::lastErrorLastsUntilTheNextOpen()
{
    SerialLine line(3);
    line.driver.SetStopBits(sb1HALFBITS);
    QVERIFY(!line.driver.OpenPort(3));
    // Closing must not wipe the error. Port 4, which had no failure, stays at None, and only the
    // successful open further down clears port 3.
    line.driver.ClosePort(3);
    QCOMPARE(kindCode(line.driver.LastError(3).kind), kindCode(portio::ErrorKind::UnsupportedSettings));
    QCOMPARE(kindCode(line.driver.LastError(4).kind), kindCode(portio::ErrorKind::None));
    line.driver.SetStopBits(sb1BITS);
    QVERIFY(line.open());
    QCOMPARE(kindCode(line.driver.LastError(3).kind), kindCode(portio::ErrorKind::None));
    QCOMPARE(kindCode(line.driver.LastError(0).kind), kindCode(portio::ErrorKind::None));
}

void PortDiagnosticsTest::writeToAVanishedDeviceIsRecorded()
{
    SerialLine line(3);
    QVERIFY(line.open());
    line.device.vanish();
    // The port opened without error, so the failure recorded here can only come from its use after
    // that: LastError covers more than opening.
    QVERIFY(!line.driver.WriteText("V\r", 3));
    const portio::Error error = line.driver.LastError(3);
    QCOMPARE(kindCode(error.kind), kindCode(portio::ErrorKind::DeviceGone));
    QCOMPARE(error.code, EIO);
}

void PortDiagnosticsTest::categoriesAreSilentByDefault()
{
    // Rules from the environment could turn the categories on, and then the test would not see the
    // default.
    if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        QSKIP("QT_LOGGING_RULES is set");
    // The braces matter: with QString() this line would declare a function and no log would exist.
    MessageLog log(QString{});
    SerialLine line(3);
    line.driver.SetOnReceiveData([](QObject*, const void*, quint32) {});
    QVERIFY(line.open());
    QVERIFY(!line.driver.OpenPort(200));
    QVERIFY(line.driver.WriteText("V\r", 3));
    QVERIFY(line.device.write("OK\r"));
    // Runs the event loop until the reply is in, so that a receive has really happened before the
    // log is checked for silence.
    QTRY_COMPARE(line.driver.ReceivedText[3], QByteArray("OK\r"));
    QCOMPARE(log.ofQumo(), QStringList());
}

void PortDiagnosticsTest::serialTraceGivesTheSystemsReason()
{
    MessageLog log("qumo.serial=true");
    TMultiCommPortDriver driver;
    QVERIFY(!driver.OpenPort(200));
    PtyDevice device(3);
    // These two settings account for the "DTR off, RTS off" expected in the settings line below.
    driver.SetEnableDTROnOpen(false);
    driver.SetHwFlow(hfNONE);
    QVERIFY(driver.OpenPort(3));
    driver.ClosePort(3);
    PtyDevice heldDevice(4);
    TMultiCommPortDriver holder;
    QVERIFY(holder.OpenPort(4));
    QVERIFY(!driver.OpenPort(4));

    const QStringList messages = log.of("qumo.serial");
    // With no link for COM200 the name falls back to the system's own port, numbered one lower:
    // 200 gives ttyS199.
    QVERIFY2(anyContains(messages, "COM200 /dev/ttyS199 could not open: " + systemText(ENOENT)),
             qPrintable(messages.join('\n')));
    QVERIFY2(anyContains(messages, "could not open: COM4 is held by another program (a terminal, another uploader or the "
                                   "adapter's own tool): close it and try again. The system said: "
                                   + systemText(EWOULDBLOCK)),
             qPrintable(messages.join('\n')));
    // The trace names both the link and the device it leads to.
    QVERIFY2(anyContains(messages, "COM3 opened: " + portsFolder.path() + "/com3 -> " + device.slavePath()),
             qPrintable(messages.join('\n')));
    QVERIFY2(anyContains(messages, "COM3 settings: 9600 bit/s, 8 data bits, no parity, 1 stop bit, DTR off, RTS off; queues of 2048 bytes in, 2048 out"),
             qPrintable(messages.join('\n')));
    QVERIFY2(anyContains(messages, "COM3 closed"), qPrintable(messages.join('\n')));
    QCOMPARE(log.of("qumo.wire"), QStringList());
}

void PortDiagnosticsTest::wireTraceShowsEveryByte()
{
    MessageLog log("qumo.wire=true");
    SerialLine line(3);
    line.driver.SetOnReceiveData([](QObject*, const void*, quint32) {});
    QVERIFY(line.open());
    // The length is given because the data holds a zero byte; without it the array would end after
    // "F1\r", at 3 bytes instead of 5.
    QVERIFY(line.driver.WriteText(QByteArray("F1\r\0\xff", 5), 3));
    // Taking the bytes off the line before replying fixes the order of the log: sent first,
    // received second.
    QCOMPARE(line.device.readExactly(5), QByteArray("F1\r\0\xff", 5));
    QVERIFY(line.device.write("OK\r"));
    QTRY_COMPARE(line.driver.ReceivedText[3], QByteArray("OK\r"));

    const QStringList messages = log.of("qumo.wire");
    QCOMPARE(messages.size(), 2);
    const QRegularExpression time("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ");
    QVERIFY2(time.match(messages[0]).hasMatch(), qPrintable(messages[0]));
    // Bytes without a printable form show as dots in the text column: 46 31 are "F1", and 0d, 00
    // and ff give the three dots.
    QVERIFY2(messages[0].endsWith("COM3 sent 5 bytes: 46 31 0d 00 ff  F1..."), qPrintable(messages[0]));
    QVERIFY2(messages[1].endsWith("COM3 received 3 bytes: 4f 4b 0d  OK."), qPrintable(messages[1]));
    QCOMPARE(log.of("qumo.serial"), QStringList());
}

// A port whose device has gone fails its reads on every tick; its trace
// names the failure once, not once a tick.
void PortDiagnosticsTest::aRepeatedFailureIsTracedOnce()
{
    MessageLog log("qumo.serial=true");
    SerialLine line(3);
    // A short delay fits many failing ticks into the 200 ms wait below; after a single tick, one
    // trace would prove nothing.
    line.driver.SetPollingDelay(5);
    QVERIFY(line.open());
    line.device.vanish();
    QTest::qWait(200);
    const QStringList failures = log.of("qumo.serial").filter("could not");
    QCOMPARE(failures.size(), 1);
    QVERIFY2(failures[0].contains("COM3 " + portsFolder.path() + "/com3 -> " + line.device.slavePath()
                                  + " could not read the queue counts: " + systemText(EIO)),
             qPrintable(failures[0]));
}

// Gives the tests a core application, whose event loop the waits need, without requiring a
// display.
QTEST_GUILESS_MAIN(PortDiagnosticsTest)
#include "tst_portdiagnostics.moc"
