// Opening, closing and configuring ports on real pseudo-terminals.
#include "KernelTermios.h"
#include "Muldrv32.h"
#include "PosixCustomBaud.h"
#include "PosixTermios.h"
#include "PtyDevice.h"
#include "SerialLine.h"

#include <QTest>

#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The driver takes one rate code per port. Giving all ports the same code saves each test from
// knowing which entry belongs to its port. The array is uninitialised until fill() has written
// every element.
std::array<quint8, MaxPortNumber> allCodes(quint8 code)
{
    std::array<quint8, MaxPortNumber> codes;
    codes.fill(code);
    return codes;
}

// The slave's settings, read through the master side that the test holds.
termios settingsOf(const PtyDevice& device)
{
    termios tio {};
    tcgetattr(device.master(), &tio);
    return tio;
}

} // namespace

class DriverPortsTest : public QObject {
    Q_OBJECT
private slots:
    void openCloseAndOpenAgain();
    void missingDeviceDoesNotOpen();
    void openByDevice_data();
    void openByDevice();
    void secondOpenIsRefused();
    void timerRunsWhileAnyPortIsOpen();
    void settingsReachThePort_data();
    void settingsReachThePort();
    void termiosOfLineSettings_data();
    void termiosOfLineSettings();
    void stopBitsMustFitDataBits_data();
    void stopBitsMustFitDataBits();
    void earlierProgramsSettingsDoNotSurvive_data();
    void earlierProgramsSettingsDoNotSurvive();
    void openPortKeepsItsRate();
    void everyTableRateOpens_data();
    void everyTableRateOpens();
    void rateCodeZeroIsRefused();
    void openingDiscardsEarlierInput();
    void queueAndLinesOfAnOpenPort();

private:
    // A member and not a local, so it is built before the first test runs and outlasts the devices
    // and drivers that the tests create.
    TemporaryPortsFolder portsFolder;
};

void DriverPortsTest::openCloseAndOpenAgain()
{
    SerialLine line(3);
    QVERIFY(line.open());
    QVERIFY(line.driver.IsPortOpen(3));
    // Asking again for an open port counts as success and does not fail on the port's own
    // exclusive hold.
    QVERIFY2(line.driver.OpenPort(3), "opening an open port reports success");
    line.driver.ClosePort(3);
    QVERIFY(!line.driver.IsPortOpen(3));
    // Opening again shows that closing gave up the hold on the device; the text read at the other
    // end shows that the new connection really carries data.
    QVERIFY(line.driver.OpenPort(3));
    QVERIFY(line.driver.WriteText("again", 3));
    QCOMPARE(line.device.readExactly(5), QByteArray("again"));
}

void DriverPortsTest::missingDeviceDoesNotOpen()
{
    // No device is created for number 42, so the open has nothing to find.
    TMultiCommPortDriver driver;
    QVERIFY(!driver.OpenPort(42));
    QVERIFY(!driver.IsPortOpen(42));
    QVERIFY2(!driver.IsPolling(), "a failed open leaves the timer alone");
}

// The path of a pseudo-terminal is known only once it exists, so the rows hold placeholders that
// the test replaces.
void DriverPortsTest::openByDevice_data()
{
    QTest::addColumn<QString>("name"); // "slave" stands for the device's path
    QTest::addColumn<bool>("opens");
    QTest::newRow("path") << "slave" << true;
    QTest::newRow("name as the system knows it") << "slave, without /dev/" << true;
    QTest::newRow("missing device") << "/dev/ttyUSB-not-there" << false;
    QTest::newRow("missing name") << "ttyUSB-not-there" << false;
}

// A device with no COM number and an empty ports folder opens by its path
// or its name in /dev, as any number; it then behaves as an opened port.
void DriverPortsTest::openByDevice()
{
    QFETCH(QString, name);
    QFETCH(bool, opens);
    PtyDevice device(0);
    // The prefix is checked here because the short name is made below by cutting exactly "/dev/"
    // off the path.
    QVERIFY(device.isValid() && device.slavePath().startsWith("/dev/"));
    if (name == "slave")
        name = device.slavePath();
    else if (name.startsWith("slave,"))
        name = device.slavePath().mid(int(strlen("/dev/")));
    TMultiCommPortDriver driver;
    QCOMPARE(driver.OpenDevice(200, name), opens);
    QCOMPARE(driver.IsPortOpen(200), opens);
    QCOMPARE(driver.IsPolling(), opens);
    if (!opens) {
        // The reason is kept per port number and can still be read after the failed open. The
        // casts to int let QCOMPARE print the values.
        QCOMPARE(int(driver.LastError(200).kind), int(portio::ErrorKind::NoDevice));
        return;
    }
    // The name is not even tried on an open port: a missing device still gives success, and the
    // text written next arrives at the first device.
    QVERIFY2(driver.OpenDevice(200, QStringLiteral("/dev/ttyUSB-not-there")), "an open port stays as it is");
    QVERIFY(driver.WriteText("by path", 200));
    QCOMPARE(device.readExactly(7), QByteArray("by path"));
    driver.ClosePort(200);
    // Opening by path ties the number to the device only until it is closed. Afterwards 200 has to
    // be found by number again, which fails.
    QVERIFY2(!driver.OpenPort(200), "by number, COM200 has neither a link nor a ttyS device");
}

// Two driver objects in one process are enough to show the hold: it belongs to the open port and
// not to the process, so the second driver is refused until the first one closes.
void DriverPortsTest::secondOpenIsRefused()
{
    PtyDevice device(4);
    TMultiCommPortDriver first;
    TMultiCommPortDriver second;
    QVERIFY(first.OpenPort(4));
    QVERIFY2(!second.OpenPort(4), "the port is held exclusively");
    first.ClosePort(4);
    QVERIFY2(second.OpenPort(4), "a closed port is free again");
}

// All ports of a driver share one polling timer. It starts with the first port opened and stops
// with the last one closed, so closing port 3 must not silence port 5.
void DriverPortsTest::timerRunsWhileAnyPortIsOpen()
{
    PtyDevice three(3);
    PtyDevice five(5);
    TMultiCommPortDriver driver;
    QVERIFY(!driver.IsPolling());
    QVERIFY(driver.OpenPort(3));
    QVERIFY(driver.IsPolling());
    QVERIFY(driver.OpenPort(5));
    driver.ClosePort(3);
    QVERIFY2(driver.IsPolling(), "port 5 is still open");
    driver.ClosePort(5);
    QVERIFY(!driver.IsPolling());
}

// The enum values are cast to int because a cell must have exactly the type of its column; the
// test casts them back.
void DriverPortsTest::settingsReachThePort_data()
{
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("hwFlow");
    QTest::addColumn<int>("swFlow");
    QTest::addColumn<bool>("twoStopBits");
    QTest::addColumn<bool>("rtsCts");
    QTest::addColumn<bool>("xonXoff");
    QTest::newRow("the window's settings") << int(db8BITS) << int(sb1BITS) << int(hfNONE) << int(sfNONE) << false
                                           << false << false;
    QTest::newRow("2 stop bits, RTS/CTS") << int(db8BITS) << int(sb2BITS) << int(hfRTSCTS) << int(sfNONE) << true
                                          << true << false;
    // Termios has a single flag, CSTOPB, for more than one stop bit, so 1.5 is expected to set it
    // just as 2 does.
    QTest::newRow("5 data bits, 1.5 stop bits, XON/XOFF") << int(db5BITS) << int(sb1HALFBITS) << int(hfNONERTSON)
                                                          << int(sfXONXOFF) << true << false << true;
}

// What a pseudo-terminal keeps of the settings; it forces eight data bits
// and no parity, which termiosOfLineSettings checks instead.
void DriverPortsTest::settingsReachThePort()
{
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);
    QFETCH(int, hwFlow);
    QFETCH(int, swFlow);
    QFETCH(bool, twoStopBits);
    QFETCH(bool, rtsCts);
    QFETCH(bool, xonXoff);

    SerialLine line(2);
    // The settings are made before opening, since it is the opening that writes them to the port.
    line.driver.SetDataBits(TDataBits(dataBits));
    line.driver.SetStopBits(TStopBits(stopBits));
    line.driver.SetHwFlow(THwFlowControl(hwFlow));
    line.driver.SetSwFlow(TSwFlowControl(swFlow));
    line.driver.SetBaudCodes(allCodes(10));
    QVERIFY(line.open());

    const termios tio = settingsOf(line.device);
    // Code 10 in the driver's table stands for 38400 bit/s.
    QCOMPARE(cfgetospeed(&tio), speed_t(B38400));
    QCOMPARE(bool(tio.c_cflag & CSTOPB), twoStopBits);
    QCOMPARE(bool(tio.c_cflag & CRTSCTS), rtsCts);
    QCOMPARE(bool(tio.c_iflag & IXON), xonXoff);
    QCOMPARE(bool(tio.c_iflag & IXOFF), xonXoff);
    QVERIFY2(tio.c_cflag & CLOCAL, "a port without carrier still opens and reads");
    QVERIFY2(!(tio.c_lflag & (ICANON | ECHO | ISIG)), "raw input: no line editing, echo or signals");
    QVERIFY2(!(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP)), "carriage returns and high bits pass unchanged");
    QVERIFY2(!(tio.c_oflag & OPOST), "raw output");
    // 17 and 19 are the usual XON and XOFF characters. They are expected in every row, also where
    // software flow control is off.
    QCOMPARE(tio.c_cc[VSTART], cc_t(17));
    QCOMPARE(tio.c_cc[VSTOP], cc_t(19));
}

// Works on makeTermios() alone, without a device, so that sizes and parities which a
// pseudo-terminal would not keep can be checked as well.
void DriverPortsTest::termiosOfLineSettings_data()
{
    QTest::addColumn<int>("byteSize");
    QTest::addColumn<int>("parity");
    QTest::addColumn<quint32>("rate");
    QTest::addColumn<uint>("expectedSize");
    QTest::addColumn<uint>("expectedParity");
    QTest::addColumn<int>("speed");
    QTest::newRow("8N at 38400") << 8 << 0 << 38400u << uint(CS8) << 0u << int(portio::TermiosSpeed::Standard);
    QTest::newRow("7 odd") << 7 << 1 << 9600u << uint(CS7) << uint(PARENB | PARODD)
                           << int(portio::TermiosSpeed::Standard);
    QTest::newRow("6 even") << 6 << 2 << 9600u << uint(CS6) << uint(PARENB) << int(portio::TermiosSpeed::Standard);
    // With CMSPAR the parity bit is constant, and PARODD chooses its value: set for mark, as here,
    // and clear for space, as in the next row.
    QTest::newRow("5 mark") << 5 << 3 << 9600u << uint(CS5) << uint(PARENB | PARODD | CMSPAR)
                            << int(portio::TermiosSpeed::Standard);
    QTest::newRow("8 space") << 8 << 4 << 9600u << uint(CS8) << uint(PARENB | CMSPAR)
                             << int(portio::TermiosSpeed::Standard);
    // Custom says that the rate has to be set by another call; the other flags must be filled in
    // all the same, and are checked.
    QTest::newRow("14400 has no constant") << 8 << 0 << 14400u << uint(CS8) << 0u << int(portio::TermiosSpeed::Custom);
    // Termios does have a constant for zero, B0, but it means hanging up and not a rate, so 0 is
    // refused.
    QTest::newRow("rate 0") << 8 << 0 << 0u << uint(CS8) << 0u << int(portio::TermiosSpeed::Unsupported);
    // The two zeros after the rate are never compared, because the test stops once the result is
    // Unsupported.
    QTest::newRow("9 data bits") << 9 << 0 << 9600u << 0u << 0u << int(portio::TermiosSpeed::Unsupported);
}

void DriverPortsTest::termiosOfLineSettings()
{
    QFETCH(int, byteSize);
    QFETCH(int, parity);
    QFETCH(quint32, rate);
    QFETCH(uint, expectedSize);
    QFETCH(uint, expectedParity);
    QFETCH(int, speed);
    portio::LineSettings settings;
    settings.byteSize = quint8(byteSize);
    settings.parity = quint8(parity);
    settings.baudRate = rate;
    termios tio;
    std::memset(&tio, 0xFF, sizeof tio); // every flag and character left set by an earlier user
    QCOMPARE(int(portio::makeTermios(tio, settings)), speed);
    if (speed == int(portio::TermiosSpeed::Unsupported))
        return;
    termios fromZero {};
    portio::makeTermios(fromZero, settings);
    // One record started with all bits set and the other with all bits clear. They can be equal in
    // every byte only if makeTermios() writes the whole record.
    QVERIFY2(std::memcmp(&tio, &fromZero, sizeof tio) == 0, "nothing of the earlier record survives");
    QCOMPARE(uint(tio.c_cflag & CSIZE), expectedSize);
    QCOMPARE(uint(tio.c_cflag & (PARENB | PARODD | CMSPAR)), expectedParity);
    QVERIFY2(!(tio.c_iflag & (INPCK | ICRNL)), "no parity check on input, no translation");
    QVERIFY2(!(tio.c_cflag & HUPCL), "closing leaves DTR as it was set");
}

// 1.5 stop bits go only with 5 data bits, and 2 stop bits go with every listed size except 5. One
// stop bit fits 5 data bits too.
void DriverPortsTest::stopBitsMustFitDataBits_data()
{
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<bool>("opens");
    QTest::newRow("1.5 stop bits with 5 data bits") << int(db5BITS) << int(sb1HALFBITS) << true;
    QTest::newRow("1.5 stop bits with 6 data bits") << int(db6BITS) << int(sb1HALFBITS) << false;
    QTest::newRow("1.5 stop bits with 8 data bits") << int(db8BITS) << int(sb1HALFBITS) << false;
    QTest::newRow("2 stop bits with 5 data bits") << int(db5BITS) << int(sb2BITS) << false;
    QTest::newRow("2 stop bits with 7 data bits") << int(db7BITS) << int(sb2BITS) << true;
    QTest::newRow("1 stop bit with 5 data bits") << int(db5BITS) << int(sb1BITS) << true;
}

// The pairings that Windows refuses fail OpenPort here too, rather than
// going out as another frame.
void DriverPortsTest::stopBitsMustFitDataBits()
{
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);
    QFETCH(bool, opens);
    SerialLine line(2);
    // Checked first, so that a refused open points to the settings and not to a missing
    // pseudo-terminal.
    QVERIFY(line.device.isValid());
    line.driver.SetDataBits(TDataBits(dataBits));
    line.driver.SetStopBits(TStopBits(stopBits));
    QCOMPARE(line.open(), opens);
    QCOMPARE(line.driver.IsPortOpen(2), opens);
    // The error kind is compared as well as the result: a port that failed to open for another
    // reason would also give false.
    QCOMPARE(line.driver.LastError(2).kind, opens ? portio::ErrorKind::None : portio::ErrorKind::UnsupportedSettings);
    if (!opens)
        QVERIFY2(!line.driver.IsPolling(), "the refused port was closed again");
}

// The earlier rates are ones that need termios2. The first row goes from such a rate to a standard
// one, the second from one such rate to another, since the two kinds are set in different ways.
void DriverPortsTest::earlierProgramsSettingsDoNotSurvive_data()
{
    QTest::addColumn<quint32>("earlierRate");
    QTest::addColumn<int>("code");
    QTest::addColumn<quint32>("rate");
    QTest::newRow("38400 after 256000") << 256000u << 10 << 38400u;
    QTest::newRow("256000 after 128000") << 128000u << 15 << 256000u;
}

// An earlier program leaves its rate (in both directions, through termios2)
// and its flags on the port; the driver's settings replace all of them.
void DriverPortsTest::earlierProgramsSettingsDoNotSurvive()
{
    QFETCH(quint32, earlierRate);
    QFETCH(int, code);
    QFETCH(quint32, rate);
    SerialLine line(2);
    {
        // Plays the earlier program on the slave side. O_NOCTTY keeps the terminal from becoming
        // the controlling terminal of the test process.
        const int earlier = open(line.device.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        QVERIFY(earlier >= 0);
        portio::TerminalRecord left;
        // Flags that raw operation must not have are switched on, among them some that are easily
        // forgotten when only known ones are cleared.
        left.inputFlags = IXANY | IUTF8 | IMAXBEL | ICRNL | INPCK;
        left.outputFlags = OPOST | ONLCR;
        left.localFlags = ECHO | ICANON | ISIG | IEXTEN | ECHOCTL;
        left.controlFlags = CS8 | CREAD | HUPCL | CSTOPB;
        left.controlChars[VINTR] = 3;
        left.controlChars[VMIN] = 1;
        left.controlChars[VTIME] = 5;
        QVERIFY(portio::setTerminalWithCustomRate(earlier, left, earlierRate));
        // Makes sure that the starting point is real: unless the input speed was in fact changed,
        // the comparison after the open would prove nothing.
        QCOMPARE(kernelSpeeds(line.device.master()).input, earlierRate);
        // Closed before the driver opens the port. The master side stays open in line.device, so
        // the terminal and the settings left on it live on.
        close(earlier);
    }

    // The control flags are compared exactly below, so flow control is stated here and not left to
    // the driver's default.
    line.driver.SetHwFlow(hfNONE);
    line.driver.SetEnableDTROnOpen(false);
    line.driver.SetBaudCodes(allCodes(quint8(code)));
    QVERIFY(line.open());

    const KernelSpeeds speeds = kernelSpeeds(line.device.master());
    QVERIFY(speeds.ok);
    QCOMPARE(speeds.output, rate);
    // The input speed has a field of its own in the kernel and could keep the earlier rate while
    // the output speed is right.
    QCOMPARE(speeds.input, rate);
    const termios tio = settingsOf(line.device);
    QCOMPARE(tio.c_iflag, tcflag_t(0));
    QCOMPARE(tio.c_oflag, tcflag_t(0));
    QCOMPARE(tio.c_lflag, tcflag_t(0));
    // The speed bits are masked out because they depend on how the rate was set; the speeds
    // themselves were compared above. Everything else must match exactly, so HUPCL and CSTOPB have
    // to be gone.
    QCOMPARE(tio.c_cflag & ~(CBAUD | CIBAUD), tcflag_t(CS8 | CREAD | CLOCAL));
    QCOMPARE(tio.c_cc[VINTR], cc_t(0));
    // With VMIN and VTIME both 0 a read returns at once with whatever has arrived, even nothing,
    // so polling does not block.
    QCOMPARE(tio.c_cc[VMIN], cc_t(0));
    QCOMPARE(tio.c_cc[VTIME], cc_t(0));
}

void DriverPortsTest::openPortKeepsItsRate()
{
    SerialLine line(2);
    line.driver.SetBaudCodes(allCodes(10));
    QVERIFY(line.open());
    // New codes do not touch a port that is already open, and neither does the successful
    // OpenPort() after them. Code 13, 115200 bit/s, takes effect only after the close and the next
    // open.
    line.driver.SetBaudCodes(allCodes(13));
    QVERIFY(line.driver.OpenPort(2));
    termios tio = settingsOf(line.device);
    QCOMPARE(cfgetospeed(&tio), speed_t(B38400));

    line.driver.ClosePort(2);
    QVERIFY(line.driver.OpenPort(2));
    tio = settingsOf(line.device);
    QCOMPARE(cfgetospeed(&tio), speed_t(B115200));
}

void DriverPortsTest::everyTableRateOpens_data()
{
    QTest::addColumn<int>("code");
    // Code 0 is left out because it is refused, which the next test covers. Each row is named
    // after the rate that the driver's own table gives for the code.
    for (int code = 1; code <= 15; ++code)
        QTest::addRow("%u bit/s", BaudRateOfCode(quint8(code))) << code;
}

void DriverPortsTest::everyTableRateOpens()
{
    QFETCH(int, code);
    SerialLine line(6);
    line.driver.SetBaudCodes(allCodes(quint8(code)));
    QVERIFY(line.open());
}

void DriverPortsTest::rateCodeZeroIsRefused()
{
    SerialLine line(6);
    QVERIFY(line.device.isValid());
    line.driver.SetBaudCodes(allCodes(0));
    // Here the device exists and only the rate is bad, so the failure comes from configuring the
    // port and the driver has to undo the open.
    QVERIFY(!line.open());
    QVERIFY(!line.driver.IsPortOpen(6));
    QVERIFY2(!line.driver.IsPolling(), "the failed open closed the port again");
    // The same port with a valid code must open. A descriptor or exclusive hold left over from the
    // refused attempt would prevent that.
    line.driver.SetBaudCodes(allCodes(7));
    QVERIFY2(line.open(), "the refused open left nothing behind");
}

void DriverPortsTest::openingDiscardsEarlierInput()
{
    SerialLine line(7);
    // Another holder keeps the line open, so the stale bytes wait in its
    // input queue until the driver opens the port.
    const int holder = open(line.device.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    QVERIFY(holder >= 0);
    QVERIFY(line.device.write("stale"));
    int waiting = 0;
    // The comma expression asks the kernel again on every retry and then tests the count. Without
    // this wait the driver might open the port before the five bytes are in the queue, and nothing
    // would be there to discard.
    QTRY_VERIFY((ioctl(holder, FIONREAD, &waiting), waiting == 5));
    QVERIFY(line.open());
    // The holder is released only after the driver has the port open, so the slave side is never
    // closed in between.
    close(holder);
    QVERIFY(line.device.write("fresh"));
    line.driver.SetOnReceiveData([](QObject*, const void*, quint32) {});
    // QTRY_COMPARE keeps events running, so the polling timer can fire and collect the text. Had
    // the old bytes survived, the port's text would begin with "stale" and never equal "fresh".
    QTRY_COMPARE(line.driver.ReceivedText[7], QByteArray("fresh"));
}

void DriverPortsTest::queueAndLinesOfAnOpenPort()
{
    SerialLine line(8);
    QVERIFY(line.open());
    // Nothing has been written yet, so this is the room in an empty output queue.
    QCOMPARE(line.driver.OutputRoom(8), quint16(2048));
    QVERIFY(line.driver.PurgePort(true, false, 8));
    // A purge with both flags false asks for nothing and must still report success on an open
    // port.
    QVERIFY(line.driver.PurgePort(false, false, 8));
    // A pseudo-terminal has no modem lines to report.
    QCOMPARE(line.driver.ModemLines(8), quint8(0));
}

// Creates a QCoreApplication but no GUI. The driver's polling timer and the QTRY macros need its
// event loop, so the variant without an application would not do here.
QTEST_GUILESS_MAIN(DriverPortsTest)
#include "tst_driverports.moc"
