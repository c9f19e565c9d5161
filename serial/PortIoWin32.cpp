// The port layer on the Win32 serial calls. A port is the file handle of
// "\\.\COMn", held exclusively. Every read and write is bounded by the
// time-outs that the driver sets; a Waitable port is opened for overlapped
// I/O only so that a read can wait for its next byte meanwhile, and its
// reads and writes still end as a synchronous port's do.
#include "PortIo.h"
#include "Win32Dcb.h"
#include "Win32Errors.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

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

// What a Waitable port needs beside its handle. It waits with an overlapped
// read of one byte, whose event is the port's readiness event: the comm
// event EV_RXCHAR would do, but Wine cancels every WaitCommEvent on a
// pseudo-terminal at once. The byte that read takes is held here until the
// port's own reads take it first.
struct Watch {
    OVERLAPPED waitRead{};
    bool pending = false;
    bool holding = false;
    char held = 0;
    COMMTIMEOUTS timeouts{}; // the caller's; the waiting read has its own
    HANDLE transferDone = nullptr;

    ~Watch()
    {
        if (waitRead.hEvent)
            ::CloseHandle(waitRead.hEvent);
        if (transferDone)
            ::CloseHandle(transferDone);
    }
};

std::mutex watchesLock;
std::map<Handle, std::unique_ptr<Watch>> watches;

Watch* watchOf(Handle handle)
{
    const std::lock_guard<std::mutex> hold(watchesLock);
    const auto found = watches.find(handle);
    return found == watches.end() ? nullptr : found->second.get();
}

// Takes the result of a waiting read that has ended, or with `cancel` ends
// it first. A failure is not kept: the port's next call meets it again.
void settle(HANDLE file, Watch& watch, bool cancel)
{
    if (!watch.pending)
        return;
    if (cancel)
        ::CancelIoEx(file, &watch.waitRead);
    else if (!HasOverlappedIoCompleted(&watch.waitRead))
        return;
    DWORD got = 0;
    if (::GetOverlappedResult(file, &watch.waitRead, &got, TRUE) && got == 1)
        watch.holding = true;
    watch.pending = false;
}

// Ends a transfer of a Waitable port as the synchronous call would: the
// overlapped call, then its result once the port's time-outs end it. Wine
// reports a time-out as ERROR_TIMEOUT, where the synchronous call succeeds
// with what went through.
BOOL finishTransfer(HANDLE file, OVERLAPPED& io, BOOL started, DWORD& count)
{
    if (!started && ::GetLastError() != ERROR_IO_PENDING)
        return FALSE;
    return ::GetOverlappedResult(file, &io, &count, TRUE) || ::GetLastError() == ERROR_TIMEOUT;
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

Handle openLocation(const std::string& location, OpenMode mode)
{
    const DWORD flags = mode == OpenMode::Waitable ? FILE_FLAG_OVERLAPPED : FILE_ATTRIBUTE_NORMAL;
    const HANDLE file = ::CreateFileA(location.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags,
                                      nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail(Win32Call::Open);
        return InvalidHandle;
    }
    const Handle handle = reinterpret_cast<Handle>(file);
    if (mode == OpenMode::Synchronous)
        return handle;
    auto watch = std::make_unique<Watch>();
    watch->waitRead.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    watch->transferDone = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!watch->waitRead.hEvent || !watch->transferDone || !::GetCommTimeouts(file, &watch->timeouts)) {
        fail(Win32Call::Open);
        ::CloseHandle(file);
        return InvalidHandle;
    }
    const std::lock_guard<std::mutex> hold(watchesLock);
    watches[handle] = std::move(watch);
    return handle;
}

void close(Handle handle)
{
    if (handle == InvalidHandle)
        return;
    std::unique_ptr<Watch> watch;
    {
        const std::lock_guard<std::mutex> hold(watchesLock);
        if (const auto found = watches.find(handle); found != watches.end()) {
            watch = std::move(found->second);
            watches.erase(found);
        }
    }
    // The system writes into the waiting read's record until it has ended.
    if (watch)
        settle(handleOf(handle), *watch, true);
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
    if (Watch* watch = watchOf(handle); watch && (flags & (PurgeRxAbort | PurgeRxClear))) {
        settle(handleOf(handle), *watch, true);
        watch->holding = false;
    }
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
    if (!::SetCommTimeouts(handleOf(handle), &values))
        return fail(Win32Call::Settings);
    if (Watch* watch = watchOf(handle))
        watch->timeouts = values;
    return true;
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
    if (Watch* watch = watchOf(handle)) {
        settle(handleOf(handle), *watch, false);
        counts.inQueue += watch->holding ? 1 : 0;
    }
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

void* readinessEvent(Handle handle)
{
    const Watch* watch = watchOf(handle);
    return watch ? watch->waitRead.hEvent : nullptr;
}

bool awaitInput(Handle handle)
{
    Watch* watch = watchOf(handle);
    if (!watch)
        return true;
    const HANDLE file = handleOf(handle);
    const HANDLE ready = watch->waitRead.hEvent;
    // Cleared before the read is looked at, so that a read ending from here
    // on sets it again.
    ::ResetEvent(ready);
    settle(file, *watch, false);
    if (watch->pending)
        return true;
    DWORD errors = 0;
    COMSTAT status{};
    if (watch->holding || !::ClearCommError(file, &errors, &status) || status.cbInQue > 0) {
        // Input waits, or the port fails: the caller's poll meets either.
        ::SetEvent(ready);
        return true;
    }
    // No time-out: the read waits for its one byte. The caller's own come
    // back at once; the read keeps those it began with.
    COMMTIMEOUTS waiting = watch->timeouts;
    waiting.ReadIntervalTimeout = waiting.ReadTotalTimeoutMultiplier = waiting.ReadTotalTimeoutConstant = 0;
    if (!::SetCommTimeouts(file, &waiting))
        return fail(Win32Call::Settings);
    const BOOL started = ::ReadFile(file, &watch->held, 1, nullptr, &watch->waitRead);
    const DWORD error = ::GetLastError();
    ::SetCommTimeouts(file, &watch->timeouts);
    if (!started && error != ERROR_IO_PENDING) {
        ::SetLastError(error);
        return fail(Win32Call::Transfer);
    }
    watch->pending = true;
    return true;
}

std::int64_t read(Handle handle, void* buffer, std::uint32_t count)
{
    DWORD got = 0;
    BOOL ok = FALSE;
    if (Watch* watch = watchOf(handle)) {
        // A read of the port's own waits behind the waiting one.
        settle(handleOf(handle), *watch, true);
        char* into = static_cast<char*>(buffer);
        const DWORD took = count > 0 && watch->holding ? 1 : 0;
        if (took) {
            *into = watch->held;
            watch->holding = false;
        }
        if (count == took)
            return took;
        OVERLAPPED io{};
        io.hEvent = watch->transferDone;
        ok = finishTransfer(handleOf(handle), io, ::ReadFile(handleOf(handle), into + took, count - took, nullptr, &io),
                            got);
        // The held byte was taken: it counts though the rest failed.
        if (!ok && took)
            return took;
        got += took;
    } else {
        ok = ::ReadFile(handleOf(handle), buffer, count, &got, nullptr);
    }
    if (!ok) {
        fail(Win32Call::Transfer);
        return -1;
    }
    return got;
}

WriteResult write(Handle handle, const void* data, std::uint32_t count)
{
    WriteResult result;
    DWORD put = 0;
    BOOL ok = FALSE;
    if (Watch* watch = watchOf(handle)) {
        OVERLAPPED io{};
        io.hEvent = watch->transferDone;
        ok = finishTransfer(handleOf(handle), io, ::WriteFile(handleOf(handle), data, count, nullptr, &io), put);
    } else {
        ok = ::WriteFile(handleOf(handle), data, count, &put, nullptr);
    }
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
