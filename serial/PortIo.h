// The operating system's side of a serial port, one implementation file per
// OS. The driver's own logic talks to ports only through these calls, so it
// never includes an OS header. This header is free of Qt on purpose: the
// Windows backend is also built and tested without it.
#pragma once

#include "LineSettings.h"

#include <cstdint>
#include <string>

namespace portio {

// An open port. On Windows it is the file handle; elsewhere the backend's
// own token. All bits set marks "no port", like INVALID_HANDLE_VALUE.
using Handle = std::intptr_t;
inline constexpr Handle InvalidHandle = -1;

// The five time-outs of a port, in milliseconds, as Windows takes them.
struct Timeouts {
    std::uint32_t readInterval = 0;
    std::uint32_t readTotalMultiplier = 0;
    std::uint32_t readTotalConstant = 0;
    std::uint32_t writeTotalMultiplier = 0;
    std::uint32_t writeTotalConstant = 0;
};

// Purge flags, with the values Windows gives them.
enum PurgeFlags : std::uint32_t {
    PurgeTxAbort = 0x0001,
    PurgeRxAbort = 0x0002,
    PurgeTxClear = 0x0004,
    PurgeRxClear = 0x0008,
};

// Modem status bits, with the values Windows gives them.
enum ModemStatusBits : std::uint32_t {
    ModemCtsOn = 0x0010,
    ModemDsrOn = 0x0020,
    ModemRingOn = 0x0040,
    ModemRlsdOn = 0x0080,
};

struct QueueCounts {
    bool ok = false;
    std::uint32_t inQueue = 0;
    std::uint32_t outQueue = 0;
};

// What a failure means to the person at the program, whatever system it runs on.
enum class ErrorKind : std::uint8_t {
    None,                // no failure recorded
    NoDevice,            // nothing answers to the port's name
    PermissionDenied,    // the device is there, and this user may not open it
    Busy,                // another program holds the port
    NotASerialPort,      // the name leads to something that is not a serial port
    UnsupportedSettings, // the system or the device refuses the line settings
    DeviceGone,          // the device went away while the port was open
    Other,               // anything else: the code and the text tell
};

// A failure of the port layer: the system's error code (errno, or the Win32
// error) and its text. Where the layer refuses something itself, the code is
// the nearest system code and the text says why.
struct Error {
    ErrorKind kind = ErrorKind::None;
    int code = 0;
    std::string text;
};

struct WriteResult {
    std::uint32_t written = 0;
    // The system reported an error (lastError() tells which); a write that
    // only ran out of time is not one.
    bool failed = false;
    // The system reported the device gone (unplugged, hung up): no later
    // write to this handle can succeed.
    bool deviceGone = false;
};

// The device that COM<portNumber> opens, as the system locates it.
std::string portLocation(int portNumber);
// Where a name leads: a path as it is, or a short name where the system
// keeps its devices ("ttyUSB0" in /dev, "COM3" as "\\.\COM3").
std::string systemLocation(const std::string& name);
// A location as traces show it (on POSIX with the device a link leads to).
std::string locationName(const std::string& location);
// Why opening the location would be refused, told without opening it (a
// file, another terminal by another name, a shell's terminal); kind None
// when those checks pass, or where the system has none to make.
Error refusalBeforeOpen(const std::string& location);
// How a port is used: Synchronous for a caller that polls it; Waitable for
// one that sleeps on readinessEvent between its polls. POSIX ports are both.
enum class OpenMode : std::uint8_t { Synchronous, Waitable };
// Opens COM<portNumber> for exclusive, synchronous use; InvalidHandle on failure.
Handle open(int portNumber);
// Opens the device at a location for exclusive use, in the mode asked for.
Handle openLocation(const std::string& location, OpenMode mode = OpenMode::Synchronous);
void close(Handle handle);
bool applyLineSettings(Handle handle, const LineSettings& settings);
bool purge(Handle handle, std::uint32_t flags);
bool setupQueues(Handle handle, std::uint32_t inQueueSize, std::uint32_t outQueueSize);
bool setTimeouts(Handle handle, const Timeouts& timeouts);
// Clears line errors and reports the bytes waiting in both queues.
QueueCounts queueCounts(Handle handle);
// The modem input lines as ModemStatusBits; false when they cannot be read.
bool modemStatus(Handle handle, std::uint32_t& status);
// Reads at most `count` bytes that are already waiting; -1 on failure.
std::int64_t read(Handle handle, void* buffer, std::uint32_t count);
// Writes within the port's write time-out and reports how much went out.
WriteResult write(Handle handle, const void* data, std::uint32_t count);
// The descriptor that becomes readable when the port has input or its
// device is gone, for a program that sleeps until then; -1 where the
// system has none to wait on this way (Windows).
int readinessDescriptor(Handle handle);
// A Waitable port's Win32 event, signalled once input arrives or the
// port fails; null for a Synchronous port and on POSIX.
void* readinessEvent(Handle handle);
// Called once the caller has taken what was waiting: the event is cleared
// and signals again at the next byte, at once if bytes still wait. False
// when the system refuses to watch the port (poll it then). Nothing to do
// for a Synchronous port or on POSIX.
bool awaitInput(Handle handle);

// The failure of the latest call on this thread that failed, kept until the
// next one fails (as errno and GetLastError are). A call that succeeds leaves
// it as it was; a query that answers with a default (queueCounts,
// modemStatus) records its failure too.
Error lastError();

// The running system, as the XON/XOFF limit rule asks for it: a platform tag
// ("WNT", "W95", "W32S", "??" on failure, empty for other systems) and the
// version as major * 65536 + minor (0 on failure).
std::string platformTag();
std::uint32_t platformVersion();

} // namespace portio
