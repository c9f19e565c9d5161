// What opening a port asks of the device, in order. Opening raises DTR and
// RTS, and boards that reset on DTR see a pulse until they are lowered, so
// lines that the settings want low must be lowered before anything else.
// This program stands in for ioctl and tcsetattr (for every caller in it)
// and records the calls on the test's pseudo-terminal before passing them
// on to the C library. It shows the order; how long the pulse lasts on a
// USB adapter, and that a UART driver raises the lines as a hung-up line
// gets its rate again, only hardware can show.
#include "KernelTermios.h"
#include "Muldrv32.h"
#include "PtyDevice.h"
#include "SerialLine.h"

#include <QTest>

#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The device whose calls are recorded; 0 records nothing.
dev_t watchedDevice = 0;
QStringList recordedCalls;

bool isWatched(int fd)
{
    struct stat info {};
    return watchedDevice != 0 && ::fstat(fd, &info) == 0 && info.st_rdev == watchedDevice;
}

QString modemLines(const void* arg)
{
    const int lines = *static_cast<const int*>(arg);
    QStringList names;
    if (lines & TIOCM_DTR)
        names << "DTR";
    if (lines & TIOCM_RTS)
        names << "RTS";
    return names.join(' ');
}

// The calls that reach the device and change its lines or settings; queries
// and the exclusive flag stay on the computer.
void record(int fd, unsigned long request, const void* arg)
{
    if (!isWatched(fd))
        return;
    if (request == TIOCMBIC)
        recordedCalls << "lower " + modemLines(arg);
    else if (request == TIOCMBIS)
        recordedCalls << "raise " + modemLines(arg);
    else if (request == TIOCMSET)
        recordedCalls << "set " + modemLines(arg);
    else if (request == TCSETS || request == TCSETSW || request == TCSETSF)
        recordedCalls << "settings";
    else if (request == termios2SetRequest())
        recordedCalls << "settings with a custom rate";
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    static const auto real = next<int (*)(int, unsigned long, ...)>("ioctl");
    record(fd, request, arg);
    return real(fd, request, arg);
}

extern "C" int tcsetattr(int fd, int action, const termios* tio) noexcept
{
    static const auto real = next<int (*)(int, int, const termios*)>("tcsetattr");
    if (isWatched(fd))
        recordedCalls << "settings";
    return real(fd, action, tio);
}

class OpeningLinesTest : public QObject {
    Q_OBJECT
private slots:
    void linesBeforeSettings_data();
    void linesBeforeSettings();

private:
    TemporaryPortsFolder portsFolder;
};

void OpeningLinesTest::linesBeforeSettings_data()
{
    QTest::addColumn<bool>("dtrOn");
    QTest::addColumn<int>("hwFlow");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("earlierHungUp");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("the window's settings: DTR and RTS off")
        << false << int(hfNONE) << 10 << false << QStringList{"lower DTR RTS", "settings"};
    QTest::newRow("the driver's defaults: DTR and RTS on")
        << true << int(hfNONERTSON) << 10 << false << QStringList{"settings", "raise DTR RTS"};
    QTest::newRow("DTR on, RTS off") << true << int(hfNONE) << 10 << false
                                     << QStringList{"lower RTS", "settings", "raise DTR"};
    QTest::newRow("DTR off, RTS by handshake")
        << false << int(hfRTSCTS) << 10 << false << QStringList{"lower DTR", "settings"};
    QTest::newRow("a rate without a constant, in one request")
        << false << int(hfNONE) << 15 << false << QStringList{"lower DTR RTS", "settings with a custom rate"};
    // Leaving B0 raises both lines again, so they are lowered once more.
    QTest::newRow("a line left hung up") << false << int(hfNONE) << 10 << true
                                         << QStringList{"lower DTR RTS", "settings", "lower DTR RTS"};
}

void OpeningLinesTest::linesBeforeSettings()
{
    QFETCH(bool, dtrOn);
    QFETCH(int, hwFlow);
    QFETCH(int, code);
    QFETCH(bool, earlierHungUp);
    QFETCH(QStringList, calls);

    SerialLine line(4);
    const QByteArray slave = line.device.slavePath().toLocal8Bit();
    if (earlierHungUp) {
        const int earlier = ::open(slave.constData(), O_RDWR | O_NOCTTY);
        QVERIFY(earlier >= 0);
        termios tio {};
        QVERIFY(::tcgetattr(earlier, &tio) == 0);
        ::cfsetispeed(&tio, B0);
        ::cfsetospeed(&tio, B0);
        QVERIFY(::tcsetattr(earlier, TCSANOW, &tio) == 0);
        ::close(earlier);
    }

    line.driver.SetEnableDTROnOpen(dtrOn);
    line.driver.SetHwFlow(THwFlowControl(hwFlow));
    std::array<quint8, MaxPortNumber> codes;
    codes.fill(quint8(code));
    line.driver.SetBaudCodes(codes);

    struct stat info {};
    QVERIFY(::stat(slave.constData(), &info) == 0);
    recordedCalls.clear();
    watchedDevice = info.st_rdev;
    const bool opened = line.open();
    watchedDevice = 0;
    QVERIFY(opened);
    QCOMPARE(recordedCalls, calls);
}

QTEST_GUILESS_MAIN(OpeningLinesTest)
#include "tst_openinglines.moc"
