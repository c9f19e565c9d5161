#include "upload/cli/Terminal.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

constexpr int DefaultColumns = 80;

#ifndef _WIN32
volatile std::sig_atomic_t resizedFlag = 0;

void noteResize(int)
{
    resizedFlag = 1;
}
#endif

} // namespace

namespace Terminal {

#ifdef _WIN32

bool isTerminal(std::FILE* stream)
{
    return _isatty(_fileno(stream)) != 0;
}

static HANDLE consoleOf(std::FILE* stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

bool canRedraw(std::FILE* stream)
{
    DWORD mode = 0;
    const HANDLE console = consoleOf(stream);
    if (!isTerminal(stream) || !GetConsoleMode(console, &mode))
        return false;
    // Consoles before Windows 10 take no escape sequences: plain lines there.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0
           || SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// Windows sends no signal for it: the width read at the start stays.
void noteResizes() {}

bool takeResize()
{
    return false;
}

std::FILE* openControlling()
{
    return nullptr;
}

int columns(std::FILE* stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(consoleOf(stream), &info))
        return DefaultColumns;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

#else

bool isTerminal(std::FILE* stream)
{
    return isatty(fileno(stream)) != 0;
}

bool canRedraw(std::FILE* stream)
{
    const char* type = std::getenv("TERM");
    return isTerminal(stream) && !(type && std::strcmp(type, "dumb") == 0);
}

int columns(std::FILE* stream)
{
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return DefaultColumns;
    return size.ws_col;
}

void noteResizes()
{
    struct sigaction action {};
    action.sa_handler = noteResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
}

bool takeResize()
{
    if (resizedFlag == 0)
        return false;
    resizedFlag = 0;
    return true;
}

std::FILE* openControlling()
{
    return std::fopen("/dev/tty", "we");
}

#endif

} // namespace Terminal
