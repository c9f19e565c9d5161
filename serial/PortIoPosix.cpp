// The port layer on POSIX termios. A port is a non-blocking descriptor held
// with TIOCEXCL and an flock, so that no second program (root included) can
// open it while we do.
#include "PortIo.h"
#include "PosixPortNames.h"
#include "PosixTermios.h"

#include <cerrno>
#include <cstdio>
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

bool isDeviceGoneError(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE;
}

void setModemLine(int fd, int line, bool on)
{
    // Pseudo-terminals have no modem lines; failing here changes nothing.
    ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line);
}

} // namespace

Handle open(int portNumber)
{
    const int fd = ::open(devicePath(portNumber).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return InvalidHandle;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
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
    termios tio {};
    if (!port || ::tcgetattr(port->fd, &tio) != 0)
        return false;
    const TermiosSpeed speed = makeTermios(tio, settings);
    if (speed == TermiosSpeed::Unsupported || ::tcsetattr(port->fd, TCSANOW, &tio) != 0)
        return false;
    if (speed == TermiosSpeed::Custom) {
#ifdef __linux__
        if (!setCustomBaudRate(port->fd, settings.baudRate))
            return false;
#else
        return false;
#endif
    }
    setModemLine(port->fd, TIOCM_DTR, settings.dtrControl == DtrEnable);
    if (settings.rtsControl != RtsHandshake)
        setModemLine(port->fd, TIOCM_RTS, settings.rtsControl == RtsEnable);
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
    return ::tcflush(port->fd, input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH) == 0;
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
    if (!port || ::ioctl(port->fd, FIONREAD, &in) != 0 || ::ioctl(port->fd, TIOCOUTQ, &out) != 0)
        return counts;
    counts.ok = true;
    counts.inQueue = static_cast<std::uint32_t>(in);
    counts.outQueue = static_cast<std::uint32_t>(out);
    return counts;
}

bool modemStatus(Handle handle, std::uint32_t& status)
{
    Port* port = portOf(handle);
    int lines = 0;
    if (!port || ::ioctl(port->fd, TIOCMGET, &lines) != 0)
        return false;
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

std::int64_t read(Handle handle, void* buffer, std::uint32_t count)
{
    Port* port = portOf(handle);
    if (!port)
        return -1;
    for (;;) {
        const ssize_t got = ::read(port->fd, buffer, count);
        if (got >= 0)
            return got;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN ? 0 : -1;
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
            result.deviceGone = isDeviceGoneError(errno);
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
            result.deviceGone = true;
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
