/*
 * Decides in two steps whether a path leads to a serial port, first from what stat tells about the
 * name, then from the open descriptor. The first step compares the device number with the
 * controlling terminals found in /proc, so it can run before anything is opened; the second asks
 * the terminal driver, which needs a descriptor. Both answer with an empty Error for a pass.
 */
#include "PosixPortCheck.h"

#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/major.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace portio {

namespace {

Error notASerialPort(std::string why)
{
    return Error{ErrorKind::NotASerialPort, ENOTTY, "not a serial port: " + std::move(why)};
}

// The controlling terminal in a /proc/<pid>/stat line, as a device number;
// 0 when the process has none.
dev_t controllingTerminalIn(const char* stat)
{
    // The command name in parentheses may hold spaces and parentheses itself.
    const char* end = nullptr;
    for (const char* c = stat; *c; ++c)
        if (*c == ')')
            end = c;
    unsigned ttyNr = 0;
    // The suppressed fields after the name are state, parent, group and session; just the fifth,
    // the terminal, is stored, so a good line gives a count of 1.
    if (!end || std::sscanf(end + 1, " %*c %*d %*d %*d %u", &ttyNr) != 1 || ttyNr == 0)
        return 0;
    // Bits 8 to 19 hold the major number, bits 0 to 7 and 20 to 31 the minor; the shift by 12
    // brings the upper part down to bit 8. 34817 (0x8801) becomes major 136, minor 1, which is
    // /dev/pts/1.
    return ::makedev((ttyNr >> 8) & 0xFFF, (ttyNr & 0xFF) | ((ttyNr >> 12) & 0xFFF00));
}

// A process whose controlling terminal is `device`, or 0. Processes that
// this user cannot see are not found, and neither are their terminals
// opened: they belong to someone else.
pid_t processOnTerminal(dev_t device)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return 0;
    pid_t found = 0;
    while (const dirent* entry = ::readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            continue;
        const std::string path = std::string("/proc/") + entry->d_name + "/stat";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char line[1024];
        const ssize_t got = ::read(fd, line, sizeof line - 1);
        ::close(fd);
        if (got <= 0)
            continue;
        line[got] = '\0';
        if (controllingTerminalIn(line) == device) {
            found = static_cast<pid_t>(std::atoi(entry->d_name));
            break;
        }
    }
    ::closedir(proc);
    return found;
}

bool isPseudoTerminalSlave(dev_t device)
{
    const unsigned major = ::major(device);
    return major >= UNIX98_PTY_SLAVE_MAJOR && major < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT;
}

} // namespace

Error checkBeforeOpen(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return Error{};
    if (!S_ISCHR(info.st_mode))
        return notASerialPort(path + " is not a device");
    // These nodes have numbers of their own, while /proc gives the terminal behind them, so the
    // process search below would not match them.
    if (::major(info.st_rdev) == TTYAUX_MAJOR)
        return notASerialPort(path + " stands for another terminal (/dev/tty, /dev/console or /dev/ptmx)");
    if (const pid_t holder = processOnTerminal(info.st_rdev))
        return notASerialPort(path + " is the terminal of process " + std::to_string(holder));
    return Error{};
}

Error checkOpened(int fd)
{
    struct stat info {};
    termios tio {};
    if (::fstat(fd, &info) != 0 || ::tcgetattr(fd, &tio) != 0)
        return notASerialPort("not a terminal");
    // Must come before TIOCGSERIAL, which a pseudo-terminal does not answer.
    if (isPseudoTerminalSlave(info.st_rdev))
        return Error{};
    serial_struct serial {};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return notASerialPort("a terminal without a serial line, such as a virtual console");
    return Error{};
}

} // namespace portio
