#include "Win32Errors.h"

namespace portio {

bool meansDeviceGone(DWORD error)
{
    // Other errors are left to the write time-out: some vendor drivers
    // report ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE (a USB transfer that timed
    // out) and ERROR_OPERATION_ABORTED (a write cancelled by a purge or a line
    // error) for a moment, and the next write goes through.
    switch (error) {
    case ERROR_NOT_READY:            // 21: the line hung up (Wine on a closed pseudo-terminal)
    case ERROR_DEV_NOT_EXIST:        // 55: the device is no longer there
    case ERROR_DEVICE_NOT_CONNECTED: // 1167: the device was unplugged
    case ERROR_DEVICE_REMOVED:       // 1617: the device was removed from the system
        return true;
    default:
        return false;
    }
}

Error win32Error(DWORD error, Win32Call call)
{
    ErrorKind kind = ErrorKind::Other;
    if (call == Win32Call::Open) {
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            kind = ErrorKind::NoDevice;
        // Windows has no rights on COM ports to refuse; a port that another
        // program holds is refused with "access denied".
        else if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            kind = ErrorKind::Busy;
    } else if (meansDeviceGone(error)) {
        kind = ErrorKind::DeviceGone;
    } else if (call == Win32Call::Settings && (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED)) {
        kind = ErrorKind::UnsupportedSettings;
    }

    char* buffer = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = length > 0 ? std::string(buffer, length) : "error " + std::to_string(error);
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return Error{kind, static_cast<int>(error), text};
}

} // namespace portio
