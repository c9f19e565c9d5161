// What the Win32 errors of a port mean: which errors of a write mean that
// the device is gone for good, and how a failed open is told to the user.
#include "TestHarness.h"
#include "Win32Errors.h"

#include <vector>

namespace {

struct Case {
    const char* name;
    DWORD error;
    bool gone;
    portio::ErrorKind onOpen;
};

// Errors that some vendor drivers give for a moment are not final: the
// write time-out decides for them.
const std::vector<Case> cases = {
    {"ERROR_NOT_READY", ERROR_NOT_READY, true, portio::ErrorKind::Other},
    {"ERROR_DEV_NOT_EXIST", ERROR_DEV_NOT_EXIST, true, portio::ErrorKind::Other},
    {"ERROR_DEVICE_NOT_CONNECTED", ERROR_DEVICE_NOT_CONNECTED, true, portio::ErrorKind::Other},
    {"ERROR_DEVICE_REMOVED", ERROR_DEVICE_REMOVED, true, portio::ErrorKind::Other},
    {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED, false, portio::ErrorKind::Busy},
    {"ERROR_GEN_FAILURE", ERROR_GEN_FAILURE, false, portio::ErrorKind::Other},
    {"ERROR_OPERATION_ABORTED", ERROR_OPERATION_ABORTED, false, portio::ErrorKind::Other},
    {"ERROR_BAD_COMMAND", ERROR_BAD_COMMAND, false, portio::ErrorKind::Other},
    {"ERROR_FILE_NOT_FOUND", ERROR_FILE_NOT_FOUND, false, portio::ErrorKind::NoDevice},
    {"ERROR_PATH_NOT_FOUND", ERROR_PATH_NOT_FOUND, false, portio::ErrorKind::NoDevice},
    {"ERROR_SHARING_VIOLATION", ERROR_SHARING_VIOLATION, false, portio::ErrorKind::Busy},
};

} // namespace

int main()
{
    harness::Runner runner;
    for (const Case& c : cases) {
        runner.run(std::string(c.name) + (c.gone ? " means the device is gone" : " is not final"), [&c] {
            CHECK_EQ(portio::meansDeviceGone(c.error), c.gone);
            const portio::Error written = portio::win32Error(c.error, portio::Win32Call::Transfer);
            CHECK(written.kind == (c.gone ? portio::ErrorKind::DeviceGone : portio::ErrorKind::Other));
            CHECK_EQ(written.code, static_cast<int>(c.error));
        });
        runner.run(std::string("a failed open with ") + c.name, [&c] {
            CHECK(portio::win32Error(c.error, portio::Win32Call::Open).kind == c.onOpen);
        });
    }

    runner.run("refused settings", [] {
        const portio::Error error = portio::win32Error(ERROR_INVALID_PARAMETER, portio::Win32Call::Settings);
        CHECK(error.kind == portio::ErrorKind::UnsupportedSettings);
    });

    runner.run("the system's text, without the line end", [] {
        const portio::Error error = portio::win32Error(ERROR_FILE_NOT_FOUND, portio::Win32Call::Open);
        CHECK(!error.text.empty());
        CHECK(error.text.find("error 2") == std::string::npos);
        CHECK(error.text.back() != '\n' && error.text.back() != '\r' && error.text.back() != ' ');
    });

    return runner.finish();
}
