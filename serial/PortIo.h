// The operating system's side of a serial port, one implementation file per
// OS. The driver's own logic talks to ports only through these calls, so it
// never includes an OS header. This header is free of Qt on purpose: the
// Windows backend is also built and tested without it.
#pragma once

#include <cstdint>
#include <string>

namespace portio {

// An open port. On Windows it is the file handle; elsewhere the backend's
// own token. All bits set marks "no port", like INVALID_HANDLE_VALUE.
using Handle = std::intptr_t;
inline constexpr Handle InvalidHandle = -1;

enum DtrControl : std::uint8_t { DtrDisable = 0, DtrEnable = 1 };
enum RtsControl : std::uint8_t { RtsDisable = 0, RtsEnable = 1, RtsHandshake = 2 };

// The line settings of one port, field for field what the Windows device
// control block carries; a backend drops what its interface cannot take.
struct LineSettings {
    std::uint32_t baudRate = 0;
    bool outxCtsFlow = false;
    DtrControl dtrControl = DtrDisable;
    RtsControl rtsControl = RtsDisable;
    bool outX = false;
    bool inX = false;
    std::uint16_t xonLim = 0;
    std::uint16_t xoffLim = 0;
    std::uint8_t byteSize = 8;
    std::uint8_t parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t stopBits = 0; // 0 one, 1 one and a half, 2 two
    char xonChar = 17;
    char xoffChar = 19;
};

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

struct WriteResult {
    std::uint32_t written = 0;
    // The system reported the device gone (unplugged, hung up): no later
    // write to this handle can succeed.
    bool deviceGone = false;
};

// Opens COM<portNumber> for exclusive, synchronous use; InvalidHandle on failure.
Handle open(int portNumber);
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

// The running system, as the XON/XOFF limit rule asks for it: a platform tag
// ("WNT", "W95", "W32S", "??" on failure, empty for other systems) and the
// version as major * 65536 + minor (0 on failure).
std::string platformTag();
std::uint32_t platformVersion();

} // namespace portio
