// The port layer on POSIX termios. A port is a non-blocking descriptor,
// held with TIOCEXCL and an flock. TIOCEXCL makes the kernel refuse further
// opens of the device, except by a process with CAP_SYS_ADMIN (root, and so
// ModemManager and its like); the flock keeps out only programs that also
// lock, such as a second instance of this one, root or not. Neither stops a
// program that opened the device before us, nor a root opener, from reading
// or writing the line while we hold it.
#include "PortIo.h"
#include "ports/PosixPortNames.h"
#include "PosixTermios.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>

#ifdef __linux__
#include "PosixCustomBaud.h"
#include "PosixPortCheck.h"
#endif

namespace portio {

namespace {

struct Port {
    int fd = -1;
    // Windows' write time-out: multiplier per byte plus constant; both 0
    // means a write waits until every byte is queued.
    std::uint32_t writeMultiplierMs = 0;
    std::uint32_t writeConstantMs = 0;
};

Port* portOf(Handle handle)
{
    return handle == InvalidHandle ? nullptr : reinterpret_cast<Port*>(handle);
}

thread_local Error lastFailure;

bool isDeviceGoneError(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE;
}

// What the stage of a port's life makes of a system error.
enum class Stage { Opening, Settings, Transfer };

void fail(ErrorKind kind, int code, std::string text)
{
    lastFailure = Error{kind, code, std::move(text)};
}

void failWithErrno(Stage stage, int error = errno)
{
    ErrorKind kind = ErrorKind::Other;
    if (stage == Stage::Opening) {
        if (error == ENOENT || error == ENOTDIR || error == ENODEV || error == ENXIO)
            kind = ErrorKind::NoDevice;
        else if (error == EACCES || error == EPERM || error == EROFS)
            kind = ErrorKind::PermissionDenied;
        else if (error == EBUSY || error == EWOULDBLOCK) // TIOCEXCL, flock
            kind = ErrorKind::Busy;
    } else if (isDeviceGoneError(error)) {
        kind = ErrorKind::DeviceGone;
    } else if (stage == Stage::Settings && error == EINVAL) {
        kind = ErrorKind::UnsupportedSettings;
    }
    fail(kind, error, std::strerror(error));
}

// Sets or clears modem output lines (TIOCM_DTR, TIOCM_RTS) in one request.
// Pseudo-terminals have no modem lines; failing here changes nothing.
void changeModemLines(int fd, int lines, bool on)
{
    if (lines != 0)
        ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &lines);
}

bool setTermios(int fd, const termios& tio, TermiosSpeed speed, std::uint32_t rate)
{
    if (speed == TermiosSpeed::Standard)
        return ::tcsetattr(fd, TCSANOW, &tio) == 0;
#ifdef __linux__
    TerminalRecord record;
    record.inputFlags = tio.c_iflag;
    record.outputFlags = tio.c_oflag;
    record.controlFlags = tio.c_cflag;
    record.localFlags = tio.c_lflag;
    record.lineDiscipline = tio.c_line;
    static_assert(sizeof tio.c_cc <= sizeof record.controlChars);
    std::memcpy(record.controlChars.data(), tio.c_cc, sizeof tio.c_cc);
    return setTerminalWithCustomRate(fd, record, rate);
#else
    (void)rate;
    errno = EINVAL;
    return false;
#endif
}

#ifdef __linux__
// Some drivers take a rate they cannot make and keep the one they had (the
// 8250 above its base rate does): only reading it back tells. A driver that
// reports the rate it achieved rounds it; a UART frame still fits within 3 %.
bool driverKeepsRate(int fd, std::uint32_t wanted)
{
    std::uint32_t actual = 0;
    if (!terminalOutputRate(fd, actual))
        return true;
    const std::uint64_t off = actual > wanted ? actual - wanted : wanted - actual;
    if (off * 100 <= std::uint64_t{wanted} * 3)
        return true;
    fail(ErrorKind::UnsupportedSettings, EINVAL,
         "the serial driver keeps the line at " + std::to_string(actual) + " bit/s; it cannot run at "
             + std::to_string(wanted) + " bit/s");
    return false;
}
#endif

} // namespace

Error lastError()
{
    return lastFailure;
}

std::string portLocation(int portNumber)
{
    return devicePath(portNumber);
}

std::string locationName(const std::string& location)
{
    // A link, such as one in the ports folder, is named with the device it leads to.
    std::string path = location;
    if (char* target = ::realpath(path.c_str(), nullptr)) {
        if (path != target)
            path += std::string(" -> ") + target;
        std::free(target);
    }
    return path;
}

std::string systemLocation(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name.rfind("./", 0) == 0 || name.rfind("../", 0) == 0)
        return name;
    return "/dev/" + name;
}

Handle open(int portNumber)
{
    return openLocation(portLocation(portNumber));
}

Error refusalBeforeOpen(const std::string& location)
{
#ifdef __linux__
    return checkBeforeOpen(location);
#else
    (void)location;
    return Error{};
#endif
}

Handle openLocation(const std::string& path, OpenMode)
{
#ifdef __linux__
    if (Error refused = checkBeforeOpen(path); refused.kind != ErrorKind::None) {
        lastFailure = std::move(refused);
        return InvalidHandle;
    }
#endif
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failWithErrno(Stage::Opening);
        return InvalidHandle;
    }
#ifdef __linux__
    if (Error refused = checkOpened(fd); refused.kind != ErrorKind::None) {
        ::close(fd);
        lastFailure = std::move(refused);
        return InvalidHandle;
    }
#else
    if (!::isatty(fd)) {
        ::close(fd);
        fail(ErrorKind::NotASerialPort, ENOTTY, "not a serial port: not a terminal");
        return InvalidHandle;
    }
#endif
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        failWithErrno(Stage::Opening);
        ::close(fd);
        return InvalidHandle;
    }
    ::ioctl(fd, TIOCEXCL);
    return reinterpret_cast<Handle>(new Port{fd});
}

void close(Handle handle)
{
    Port* port = portOf(handle);
    if (!port)
        return;
    // A pseudo-terminal keeps the exclusive flag past the close; clear it so
    // that an ordinary user can open the port again.
    ::ioctl(port->fd, TIOCNXCL);
    ::close(port->fd);
    delete port;
}

bool applyLineSettings(Handle handle, const LineSettings& settings)
{
    Port* port = portOf(handle);
    if (!port)
        return false;
    termios tio {};
    const TermiosSpeed speed = makeTermios(tio, settings);
    if (speed == TermiosSpeed::Unsupported) {
        fail(ErrorKind::UnsupportedSettings, EINVAL, "the line cannot carry these settings: " + describe(settings));
        return false;
    }

    // Opening the device raised DTR and RTS. Boards that reset on DTR see a
    // pulse until they are lowered, so that comes before anything else that
    // reaches the device (on a USB adapter every request is a round trip).
    const int dtr = TIOCM_DTR;
    const int rts = settings.rtsControl == RtsHandshake ? 0 : TIOCM_RTS;
    const int wantedLow = (settings.dtrControl == DtrEnable ? 0 : dtr) | (settings.rtsControl == RtsEnable ? 0 : rts);
    const int wantedHigh = (dtr | rts) & ~wantedLow;
    changeModemLines(port->fd, wantedLow, false);

    // A line left hung up by an earlier program (rate B0) raises both lines
    // again as it gets a rate: lower them once more after.
    termios earlier {};
    const bool wasHungUp = ::tcgetattr(port->fd, &earlier) == 0 && ::cfgetospeed(&earlier) == B0;
    if (!setTermios(port->fd, tio, speed, settings.baudRate)) {
        failWithErrno(Stage::Settings);
        return false;
    }
#ifdef __linux__
    if (!driverKeepsRate(port->fd, settings.baudRate))
        return false;
#endif
    if (wasHungUp)
        changeModemLines(port->fd, wantedLow, false);
    changeModemLines(port->fd, wantedHigh, true);
    return true;
}

bool purge(Handle handle, std::uint32_t flags)
{
    Port* port = portOf(handle);
    if (!port)
        return false;
    const bool input = flags & PurgeRxClear;
    const bool output = flags & PurgeTxClear;
    // Writes here are synchronous, so there is never an operation to abort.
    if (!input && !output)
        return true;
    if (::tcflush(port->fd, input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH) != 0) {
        failWithErrno(Stage::Transfer);
        return false;
    }
    return true;
}

bool setupQueues(Handle handle, std::uint32_t, std::uint32_t)
{
    // The kernel sizes a tty's queues itself; there is nothing to ask for.
    return portOf(handle) != nullptr;
}

bool setTimeouts(Handle handle, const Timeouts& timeouts)
{
    Port* port = portOf(handle);
    if (!port)
        return false;
    port->writeMultiplierMs = timeouts.writeTotalMultiplier;
    port->writeConstantMs = timeouts.writeTotalConstant;
    return true;
}

QueueCounts queueCounts(Handle handle)
{
    QueueCounts counts;
    Port* port = portOf(handle);
    int in = 0;
    int out = 0;
    if (!port)
        return counts;
    if (::ioctl(port->fd, FIONREAD, &in) != 0 || ::ioctl(port->fd, TIOCOUTQ, &out) != 0) {
        failWithErrno(Stage::Transfer);
        return counts;
    }
    counts.ok = true;
    counts.inQueue = static_cast<std::uint32_t>(in);
    counts.outQueue = static_cast<std::uint32_t>(out);
    return counts;
}

bool modemStatus(Handle handle, std::uint32_t& status)
{
    Port* port = portOf(handle);
    int lines = 0;
    if (!port)
        return false;
    if (::ioctl(port->fd, TIOCMGET, &lines) != 0) {
        failWithErrno(Stage::Transfer);
        return false;
    }
    status = 0;
    if (lines & TIOCM_CTS)
        status |= ModemCtsOn;
    if (lines & TIOCM_DSR)
        status |= ModemDsrOn;
    if (lines & TIOCM_RNG)
        status |= ModemRingOn;
    if (lines & TIOCM_CAR)
        status |= ModemRlsdOn;
    return true;
}

int readinessDescriptor(Handle handle)
{
    const Port* port = portOf(handle);
    return port ? port->fd : -1;
}

void* readinessEvent(Handle)
{
    return nullptr;
}

bool awaitInput(Handle)
{
    return true;
}

std::int64_t read(Handle handle, void* buffer, std::uint32_t count)
{
    Port* port = portOf(handle);
    if (!port)
        return -1;
    for (;;) {
        const ssize_t got = ::read(port->fd, buffer, count);
        // A terminal without input answers EAGAIN; end of file is a hang-up.
        if (got == 0 && count > 0) {
            fail(ErrorKind::DeviceGone, EIO, "the line hung up");
            return -1;
        }
        if (got >= 0)
            return got;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return 0;
        failWithErrno(Stage::Transfer);
        return -1;
    }
}

WriteResult write(Handle handle, const void* data, std::uint32_t count)
{
    WriteResult result;
    Port* port = portOf(handle);
    if (!port)
        return result;
    using Clock = std::chrono::steady_clock;
    const std::uint64_t budgetMs = std::uint64_t{port->writeMultiplierMs} * count + port->writeConstantMs;
    const bool bounded = budgetMs > 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(budgetMs);
    const auto* bytes = static_cast<const char*>(data);

    while (result.written < count) {
        const ssize_t put = ::write(port->fd, bytes + result.written, count - result.written);
        if (put > 0) {
            result.written += static_cast<std::uint32_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno != EAGAIN) {
            result.failed = true;
            result.deviceGone = isDeviceGoneError(errno);
            failWithErrno(Stage::Transfer);
            break;
        }
        int waitMs = -1;
        if (bounded) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            waitMs = static_cast<int>(left);
        }
        pollfd ready{port->fd, POLLOUT, 0};
        const int rc = ::poll(&ready, 1, waitMs);
        if (rc == 0)
            break;
        if (rc > 0 && !(ready.revents & POLLOUT) && (ready.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            result.failed = result.deviceGone = true;
            fail(ErrorKind::DeviceGone, EIO, "the line hung up");
            break;
        }
    }
    return result;
}

std::string platformTag()
{
    // Not a Windows platform: the XON/XOFF limit takes its general rule.
    return std::string();
}

std::uint32_t platformVersion()
{
    utsname name {};
    if (::uname(&name) != 0)
        return 0;
    unsigned major = 0;
    unsigned minor = 0;
    if (std::sscanf(name.release, "%u.%u", &major, &minor) < 1)
        return 0;
    return ((major & 0xFFFF) << 16) | (minor & 0xFFFF);
}

} // namespace portio
