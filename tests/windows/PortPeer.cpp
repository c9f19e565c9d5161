// Plays the devices behind the COM ports of the Win32 port test. For each
// device it opens a pseudo-terminal and links its slave side as
// $WINEPREFIX/dosdevices/comN, then runs the test under Wine and serves the
// devices from the master sides until the test ends. Exits with the test's
// exit code.
//
//   qumo_win32_peer <wine> <test.exe>
#include "PeerPorts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

enum class Role { Echo, Deaf, HangUp, Missing };

// Holds plain descriptors without a destructor: serve() closes them on a hang-up, otherwise they
// last until the process ends. Copies share them, so the vector in main() is filled before any
// pair is opened.
struct Device {
    Device(int port, Role role)
        : port(port)
        , role(role)
    {
    }

    int port;
    Role role;
    // -1 stands for no terminal, either never opened (Missing) or hung up; main() then leaves the
    // device out of its poll.
    int master = -1;
    // Held open so that the pair stays up while Wine opens and closes the port.
    int slave = -1;
    std::string pending; // echo bytes that the slave's input could not take yet
};

std::string linkOf(const std::string& prefix, int port)
{
    return prefix + "/dosdevices/com" + std::to_string(port);
}

bool openPair(Device& device, std::string& slaveName)
{
    // O_CLOEXEC keeps the descriptor out of the Wine process. A copy inherited there would hold
    // the pair open after serve() closes it, and the hang-up would not happen.
    device.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (device.master < 0 || ::grantpt(device.master) != 0 || ::unlockpt(device.master) != 0)
        return false;
    const char* name = ::ptsname(device.master);
    if (!name)
        return false;
    // Copied at once, because the next ptsname() call may overwrite its buffer.
    slaveName = name;
    device.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::fcntl(device.master, F_SETFL, ::fcntl(device.master, F_GETFL) | O_NONBLOCK);
    return device.slave >= 0;
}

void serve(Device& device)
{
    char buffer[4096];
    const ssize_t got = ::read(device.master, buffer, sizeof buffer);
    if (got <= 0)
        return;
    if (device.role == Role::HangUp) {
        ::close(device.master);
        ::close(device.slave);
        // Keeps main() from flushing to or polling a closed descriptor.
        device.master = device.slave = -1;
        return;
    }
    // Just Echo devices get this far: Deaf is not polled, Missing has no master and HangUp has
    // returned above.
    device.pending.append(buffer, static_cast<std::size_t>(got));
}

// Writes until the terminal takes no more. The rest stays in pending, in order, and main() polls
// for POLLOUT until it is gone.
void flushEcho(Device& device)
{
    while (!device.pending.empty()) {
        const ssize_t put = ::write(device.master, device.pending.data(), device.pending.size());
        if (put <= 0)
            return;
        device.pending.erase(0, static_cast<std::size_t>(put));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <wine> <test.exe>\n", argv[0]);
        return 2;
    }
    const char* prefix = std::getenv("WINEPREFIX");
    if (!prefix) {
        std::fprintf(stderr, "WINEPREFIX is not set\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);

    using namespace peerports;
    std::vector<Device> devices = {
        {Echo, Role::Echo}, {Deaf, Role::Deaf}, {HangUp, Role::HangUp}, {HangUpForRead, Role::HangUp},
        {HangUpWaitable, Role::HangUp}, {HangUpWaiting, Role::HangUp},
        {Missing, Role::Missing},
    };
    for (Device& device : devices) {
        const std::string link = linkOf(prefix, device.port);
        // Stays the target for Missing; for the other roles openPair() replaces it with the
        // slave's name.
        std::string target = std::string(prefix) + "/no-such-device";
        if (device.role != Role::Missing && !openPair(device, target)) {
            std::perror("pseudo-terminal");
            return 2;
        }
        ::unlink(link.c_str());
        if (::symlink(target.c_str(), link.c_str()) != 0) {
            std::perror(link.c_str());
            return 2;
        }
    }

    // Forked after the links are in place, so the test finds its ports from the start.
    const pid_t child = ::fork();
    if (child == 0) {
        ::execlp(argv[1], argv[1], argv[2], static_cast<char*>(nullptr));
        std::perror(argv[1]);
        ::_exit(127);
    }

    int status = 0;
    // waitpid() returns 0 while the test runs. The 20 ms limit on poll() bounds how long its end
    // can go unnoticed on quiet ports.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        std::vector<pollfd> ready;
        // Runs parallel to ready, index by index. The pointers hold because devices does not grow
        // any more.
        std::vector<Device*> served;
        for (Device& device : devices) {
            if (device.master < 0 || device.role == Role::Deaf)
                continue;
            // POLLOUT is asked for just while echo bytes wait; a writable terminal would otherwise
            // end each poll() at once and keep the loop spinning.
            const short events = device.pending.empty() ? POLLIN : POLLIN | POLLOUT;
            ready.push_back({device.master, events, 0});
            served.push_back(&device);
        }
        if (::poll(ready.data(), ready.size(), 20) <= 0)
            continue;
        for (std::size_t i = 0; i < ready.size(); ++i) {
            if (ready[i].revents & POLLIN)
                serve(*served[i]);
            if (served[i]->master >= 0)
                flushEcho(*served[i]);
        }
    }

    for (Device& device : devices)
        ::unlink(linkOf(prefix, device.port).c_str());
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    std::fprintf(stderr, "the test ended by signal %d\n", WTERMSIG(status));
    return 1;
}
