// The port layer on the Win32 serial calls. A port is the file handle of
// "\\.\COMn", held exclusively and used synchronously: every read and write
// is bounded by the time-outs that the driver sets, not by overlapped I/O.
#include "PortIo.h"
#include "Win32Dcb.h"
#include "Win32Errors.h"

#include <cstdio>

namespace portio {

namespace {

thread_local Error lastFailure;

HANDLE handleOf(Handle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// Records the calling thread's last error as the failure of `call`; the result
// is false, for the caller to return.
bool fail(Win32Call call)
{
    lastFailure = win32Error(::GetLastError(), call);
    return false;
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

Error lastError()
{
    return lastFailure;
}

std::string portLocation(int portNumber)
{
    char path[32];
    std::snprintf(path, sizeof path, "\\\\.\\COM%d", portNumber);
    return path;
}

std::string locationName(const std::string& location)
{
    return location;
}

std::string systemLocation(const std::string& name)
{
    // COM10 and above open only through the device namespace.
    const std::string deviceNamespace = "\\\\.\\";
    if (name.rfind(deviceNamespace, 0) == 0)
        return name;
    return deviceNamespace + name;
}

Handle open(int portNumber)
{
    return openLocation(portLocation(portNumber));
}

Handle openLocation(const std::string& location)
{
    const HANDLE handle = ::CreateFileA(location.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        fail(Win32Call::Open);
    return reinterpret_cast<Handle>(handle);
}

void close(Handle handle)
{
    if (handle != InvalidHandle)
        ::CloseHandle(handleOf(handle));
}

bool applyLineSettings(Handle handle, const LineSettings& settings)
{
    if (!stopBitsFitDataBits(settings)) {
        // What Windows' own serial driver answers. Wine takes such a block
        // and sends another frame, and a vendor's driver may as well.
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return fail(Win32Call::Settings);
    }
    DCB dcb = makeDcb(settings);
    return ::SetCommState(handleOf(handle), &dcb) != FALSE || fail(Win32Call::Settings);
}

bool purge(Handle handle, std::uint32_t flags)
{
    return ::PurgeComm(handleOf(handle), flags) != FALSE || fail(Win32Call::Transfer);
}

bool setupQueues(Handle handle, std::uint32_t inQueueSize, std::uint32_t outQueueSize)
{
    return ::SetupComm(handleOf(handle), inQueueSize, outQueueSize) != FALSE || fail(Win32Call::Settings);
}

bool setTimeouts(Handle handle, const Timeouts& timeouts)
{
    COMMTIMEOUTS values{};
    values.ReadIntervalTimeout = timeouts.readInterval;
    values.ReadTotalTimeoutMultiplier = timeouts.readTotalMultiplier;
    values.ReadTotalTimeoutConstant = timeouts.readTotalConstant;
    values.WriteTotalTimeoutMultiplier = timeouts.writeTotalMultiplier;
    values.WriteTotalTimeoutConstant = timeouts.writeTotalConstant;
    return ::SetCommTimeouts(handleOf(handle), &values) != FALSE || fail(Win32Call::Settings);
}

QueueCounts queueCounts(Handle handle)
{
    QueueCounts counts;
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(handleOf(handle), &errors, &status)) {
        fail(Win32Call::Transfer);
        return counts;
    }
    counts.ok = true;
    counts.inQueue = status.cbInQue;
    counts.outQueue = status.cbOutQue;
    return counts;
}

bool modemStatus(Handle handle, std::uint32_t& status)
{
    DWORD lines = 0;
    if (!::GetCommModemStatus(handleOf(handle), &lines))
        return fail(Win32Call::Transfer);
    status = lines;
    return true;
}

Error refusalBeforeOpen(const std::string&)
{
    return Error{};
}

int readinessDescriptor(Handle)
{
    return -1;
}

std::int64_t read(Handle handle, void* buffer, std::uint32_t count)
{
    DWORD got = 0;
    if (!::ReadFile(handleOf(handle), buffer, count, &got, nullptr)) {
        fail(Win32Call::Transfer);
        return -1;
    }
    return got;
}

WriteResult write(Handle handle, const void* data, std::uint32_t count)
{
    WriteResult result;
    DWORD put = 0;
    const BOOL ok = ::WriteFile(handleOf(handle), data, count, &put, nullptr);
    // The count stands even when the call fails: it is what went out first.
    result.written = put;
    if (!ok) {
        const DWORD error = ::GetLastError();
        result.failed = true;
        result.deviceGone = meansDeviceGone(error);
        lastFailure = win32Error(error, Win32Call::Transfer);
    }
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
