// qumo-hwlab-probe: runs in the lab's guest and works a serial port through
// TMultiCommPortDriver, opened as the window opens it, then prints what the
// kernel's driver holds for the line, one "key=value" a word, for the host's
// test to judge.
//
//   qumo-hwlab-probe settings DEVICE [RATE]   open; the line as the kernel holds it
//   qumo-hwlab-probe busy DEVICE              a second open, by this and by another user
//   qumo-hwlab-probe lost DEVICE              open, say "probe: open", wait for the device to go
//   qumo-hwlab-probe write-lost DEVICE        the same while writing without a pause
#include "Muldrv32.h"
#include "ports/PosixPortNames.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <asm/termbits.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The number the probe's ports folder gives the device.
constexpr int ProbePort = 1;
// How long a probe waits for the host to pull the adapter.
constexpr int UnplugWaitMs = 20000;

const char* kindName(portio::ErrorKind kind)
{
    switch (kind) {
    case portio::ErrorKind::None: return "None";
    case portio::ErrorKind::NoDevice: return "NoDevice";
    case portio::ErrorKind::PermissionDenied: return "PermissionDenied";
    case portio::ErrorKind::Busy: return "Busy";
    case portio::ErrorKind::NotASerialPort: return "NotASerialPort";
    case portio::ErrorKind::UnsupportedSettings: return "UnsupportedSettings";
    case portio::ErrorKind::DeviceGone: return "DeviceGone";
    case portio::ErrorKind::Other: return "Other";
    }
    return "?";
}

quint8 baudCodeOf(quint32 rate)
{
    for (quint8 code = 1; BaudRateOfCode(code) != 0; ++code)
        if (BaudRateOfCode(code) == rate)
            return code;
    return 0;
}

// A driver set up as the window sets up its own, the device linked as COM1.
void prepare(TMultiCommPortDriver& driver, const char* device, quint32 rate)
{
    ::setenv("XDG_CONFIG_HOME", "/tmp/probe-config", 1);
    const std::string link = portio::portLink(ProbePort);
    ::mkdir("/tmp/probe-config", 0755);
    ::mkdir("/tmp/probe-config/qumo-uploader", 0755);
    ::mkdir(portio::portsFolder().c_str(), 0755);
    ::unlink(link.c_str());
    ::symlink(device, link.c_str());
    std::array<quint8, MaxPortNumber> codes;
    codes.fill(baudCodeOf(rate));
    driver.SetBaudCodes(codes);
    driver.SetHwFlow(hfNONE);
    driver.SetEnableDTROnOpen(false);
}

void printFailure(const char* what, const portio::Error& error)
{
    std::printf("%s=refused kind=%s text=\"%s\"\n", what, kindName(error.kind), error.text.c_str());
}

// The descriptor that the driver opened the device with. Read through it:
// every further open of a terminal raises DTR and RTS again.
int driverDescriptor(const char* device)
{
    char target[256];
    for (int fd = 3; fd < 1024; ++fd) {
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
        if (size > 0 && std::string(target, size_t(size)) == device)
            return fd;
    }
    return -1;
}

int printKernelSettings(const char* device)
{
    const int fd = driverDescriptor(device);
    termios2 tio {};
    int lines = 0;
    if (fd < 0 || ::ioctl(fd, TCGETS2, &tio) != 0 || ::ioctl(fd, TIOCMGET, &lines) != 0) {
        std::printf("kernel=unreadable errno=%s\n", std::strerror(errno));
        return 1;
    }
    const unsigned size = tio.c_cflag & CSIZE;
    std::printf("ospeed=%u ispeed=%u bits=%d parity=%s stop=%d crtscts=%d ixon=%d ixoff=%d icanon=%d echo=%d "
                "isig=%d icrnl=%d opost=%d clocal=%d cread=%d dtr=%d rts=%d\n",
                tio.c_ospeed, tio.c_ispeed, size == CS8 ? 8 : size == CS7 ? 7 : size == CS6 ? 6 : 5,
                !(tio.c_cflag & PARENB) ? "none" : (tio.c_cflag & PARODD) ? "odd" : "even",
                (tio.c_cflag & CSTOPB) ? 2 : 1, !!(tio.c_cflag & CRTSCTS), !!(tio.c_iflag & IXON),
                !!(tio.c_iflag & IXOFF), !!(tio.c_lflag & ICANON), !!(tio.c_lflag & ECHO), !!(tio.c_lflag & ISIG),
                !!(tio.c_iflag & ICRNL), !!(tio.c_oflag & OPOST), !!(tio.c_cflag & CLOCAL), !!(tio.c_cflag & CREAD),
                !!(lines & TIOCM_DTR), !!(lines & TIOCM_RTS));
    return 0;
}

int settings(const char* device, quint32 rate)
{
    TMultiCommPortDriver driver;
    prepare(driver, device, rate);
    if (!driver.OpenPort(ProbePort)) {
        printFailure("open", driver.LastError(ProbePort));
        return 0;
    }
    std::printf("open=ok\n");
    return printKernelSettings(device);
}

// What an open by user `uid` meets while the driver holds the port.
std::string otherUserOpen(const char* device, uid_t uid)
{
    ::chmod(device, 0666);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(uid) != 0)
            ::_exit(100);
        const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return code == 0 ? "opened" : code == EBUSY ? "EBUSY" : code == 100 ? "setuid-failed" : strerrorname_np(code);
}

int busy(const char* device)
{
    TMultiCommPortDriver first;
    prepare(first, device, 38400);
    if (!first.OpenPort(ProbePort)) {
        printFailure("open", first.LastError(ProbePort));
        return 1;
    }
    TMultiCommPortDriver second;
    prepare(second, device, 38400);
    if (second.OpenPort(ProbePort))
        std::printf("second=opened\n");
    else
        printFailure("second", second.LastError(ProbePort));
    std::printf("other-user=%s\n", otherUserOpen(device, 65534).c_str());
    return 0;
}

// Opens the port, tells the host, and waits until the driver has found the
// device gone, optionally writing all the while.
int lost(const char* device, bool writing)
{
    TMultiCommPortDriver driver;
    prepare(driver, device, 38400);
    // Writing, it polls too seldom to find the hang-up before a write does.
    driver.SetPollingDelay(writing ? 60000 : 1);
    driver.SetOnReceiveData([](QObject*, const void*, quint32) {});
    QEventLoop events;
    bool reported = false;
    driver.SetOnPortLost([&](QObject*, int) {
        reported = true;
        events.quit();
    });
    if (!driver.OpenPort(ProbePort)) {
        printFailure("open", driver.LastError(ProbePort));
        return 1;
    }
    std::printf("probe: open\n");
    std::fflush(stdout);
    QTimer giveUp;
    giveUp.singleShot(UnplugWaitMs, &events, &QEventLoop::quit);
    QTimer writer;
    const QByteArray chunk(256, 'U');
    int failedWrites = 0;
    QObject::connect(&writer, &QTimer::timeout, [&] {
        if (!driver.WriteText(chunk, ProbePort) && !driver.IsPortOpen(ProbePort)) {
            ++failedWrites;
            events.quit();
        }
    });
    if (writing)
        writer.start(0);
    events.exec();
    writer.stop();
    // A port that stays open would be polled again: give it the chance.
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();
    std::printf("reported=%d write-failed=%d open=%d polling=%d kind=%s\n", reported, failedWrites,
                driver.IsPortOpen(ProbePort), driver.IsPolling(), kindName(driver.LastError(ProbePort).kind));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: qumo-hwlab-probe settings|busy|lost|write-lost DEVICE [RATE]\n");
        return 2;
    }
    const QByteArray device = args[2].toLocal8Bit();
    const QString action = args[1];
    if (action == QStringLiteral("settings"))
        return settings(device.constData(), args.size() > 3 ? args[3].toUInt() : 38400);
    if (action == QStringLiteral("busy"))
        return busy(device.constData());
    if (action == QStringLiteral("lost") || action == QStringLiteral("write-lost"))
        return lost(device.constData(), action == QStringLiteral("write-lost"));
    std::fprintf(stderr, "qumo-hwlab-probe: no action %s\n", qPrintable(action));
    return 2;
}
