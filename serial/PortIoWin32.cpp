// The port layer on the Win32 serial calls. A port is the file handle of
// "\\.\COMn", held exclusively and used synchronously: every read and write
// is bounded by the time-outs that the driver sets, not by overlapped I/O.
#include "PortIo.h"
#include "Win32Dcb.h"

#include <cstdio>

namespace portio {

namespace {

HANDLE handleOf(Handle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// Errors that a write on a handle that was opened fine meets only once the
// device behind it has gone (a USB adapter pulled, the line hung up): no later
// write to that handle can succeed. A write time-out is not among them;
// WriteFile reports it as success with a short count.
bool isDeviceGoneError(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:        // USB serial drivers after a surprise removal
    case ERROR_NOT_READY:            // 21: the line hung up (Wine on a closed pseudo-terminal)
    case ERROR_BAD_COMMAND:          // 22: the device no longer takes requests
    case ERROR_GEN_FAILURE:          // 31: a device that stopped answering its driver
    case ERROR_OPERATION_ABORTED:    // the driver cancelled the write on removal
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
        return true;
    default:
        return false;
    }
}

bool versionInfo(OSVERSIONINFOA& info)
{
    // The short record: the rule that asks for the version predates the
    // extended one, and the short one is what every Windows accepts.
    static_assert(sizeof(OSVERSIONINFOA) == 148, "the short version record is 148 bytes");
    info = OSVERSIONINFOA{};
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
#ifdef _MSC_VER
#pragma warning(suppress : 4996) // deprecated, and still what the rule asks for
#endif
    return ::GetVersionExA(&info) != FALSE;
}

} // namespace

Handle open(int portNumber)
{
    char path[32];
    std::snprintf(path, sizeof path, "\\\\.\\COM%d", portNumber);
    const HANDLE handle = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    return reinterpret_cast<Handle>(handle);
}

void close(Handle handle)
{
    if (handle != InvalidHandle)
        ::CloseHandle(handleOf(handle));
}

bool applyLineSettings(Handle handle, const LineSettings& settings)
{
    DCB dcb = makeDcb(settings);
    return ::SetCommState(handleOf(handle), &dcb) != FALSE;
}

bool purge(Handle handle, std::uint32_t flags)
{
    return ::PurgeComm(handleOf(handle), flags) != FALSE;
}

bool setupQueues(Handle handle, std::uint32_t inQueueSize, std::uint32_t outQueueSize)
{
    return ::SetupComm(handleOf(handle), inQueueSize, outQueueSize) != FALSE;
}

bool setTimeouts(Handle handle, const Timeouts& timeouts)
{
    COMMTIMEOUTS values{};
    values.ReadIntervalTimeout = timeouts.readInterval;
    values.ReadTotalTimeoutMultiplier = timeouts.readTotalMultiplier;
    values.ReadTotalTimeoutConstant = timeouts.readTotalConstant;
    values.WriteTotalTimeoutMultiplier = timeouts.writeTotalMultiplier;
    values.WriteTotalTimeoutConstant = timeouts.writeTotalConstant;
    return ::SetCommTimeouts(handleOf(handle), &values) != FALSE;
}

QueueCounts queueCounts(Handle handle)
{
    QueueCounts counts;
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(handleOf(handle), &errors, &status))
        return counts;
    counts.ok = true;
    counts.inQueue = status.cbInQue;
    counts.outQueue = status.cbOutQue;
    return counts;
}

bool modemStatus(Handle handle, std::uint32_t& status)
{
    DWORD lines = 0;
    if (!::GetCommModemStatus(handleOf(handle), &lines))
        return false;
    status = lines;
    return true;
}

std::int64_t read(Handle handle, void* buffer, std::uint32_t count)
{
    DWORD got = 0;
    if (!::ReadFile(handleOf(handle), buffer, count, &got, nullptr))
        return -1;
    return got;
}

WriteResult write(Handle handle, const void* data, std::uint32_t count)
{
    WriteResult result;
    DWORD put = 0;
    const BOOL ok = ::WriteFile(handleOf(handle), data, count, &put, nullptr);
    // The count stands even when the call fails: it is what went out first.
    result.written = put;
    if (!ok)
        result.deviceGone = isDeviceGoneError(::GetLastError());
    return result;
}

std::string platformTag()
{
    OSVERSIONINFOA info;
    if (!versionInfo(info))
        return "??";
    switch (info.dwPlatformId) {
    case VER_PLATFORM_WIN32s: return "W32S";
    case VER_PLATFORM_WIN32_WINDOWS: return "W95";
    case VER_PLATFORM_WIN32_NT: return "WNT";
    default: return std::string();
    }
}

std::uint32_t platformVersion()
{
    OSVERSIONINFOA info;
    if (!versionInfo(info))
        return 0;
    return ((info.dwMajorVersion & 0xFFFF) << 16) | (info.dwMinorVersion & 0xFFFF);
}

} // namespace portio
