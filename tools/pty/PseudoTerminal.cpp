/*
 * Opens the pair and sets the slave raw before handing it out, so that no user meets the echo and
 * line editing of a fresh terminal.
 */
#include "PseudoTerminal.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>

std::optional<PseudoTerminal> openRawPseudoTerminal()
{
    PseudoTerminal terminal;
    char name[256] = {};
    if (::openpty(&terminal.master, &terminal.slave, name, nullptr, nullptr) != 0)
        return std::nullopt;
    // The current settings are read first because cfmakeraw only modifies them.
    termios tio {};
    ::tcgetattr(terminal.slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(terminal.slave, TCSANOW, &tio);
    ::fcntl(terminal.master, F_SETFL, ::fcntl(terminal.master, F_GETFL) | O_NONBLOCK);
    ::fcntl(terminal.master, F_SETFD, FD_CLOEXEC);
    ::fcntl(terminal.slave, F_SETFD, FD_CLOEXEC);
    terminal.slavePath = QString::fromLocal8Bit(name);
    return terminal;
}
