// What the Windows release tests need a Windows program for, under Wine:
//
//   qumo_wine_fixture hold COMn
//       opens the port exclusively, as a terminal program does, prints
//       "holding COMn" and keeps it until it is ended;
//   qumo_wine_fixture add-port INSTANCE-ID COMn FRIENDLY-NAME MAKER
//       enters a device of the Ports class through the Setup API, as a
//       driver's installation does, with its port name, friendly name and
//       maker, so that a listing sees what it would on Windows;
//   qumo_wine_fixture remove-port INSTANCE-ID
//       removes it again;
//   qumo_wine_fixture trace RULES PROGRAM
//       runs PROGRAM with QT_LOGGING_RULES=RULES as a debugger does, and
//       prints what it writes to the debugger's output, as DebugView shows it
//       on Windows (Wine shows none of it, and keeps QT_ variables from
//       Windows programs); ends with the program's status.
#include <initguid.h>
#include <windows.h>
#include <devguid.h>
#include <setupapi.h>

#include <cstdio>
#include <string>

namespace {

std::wstring wide(const char* text)
{
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring result(length > 0 ? length - 1 : 0, L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), length);
    return result;
}

int failed(const char* what)
{
    std::fprintf(stderr, "qumo_wine_fixture: %s failed, error %lu\n", what, ::GetLastError());
    return 1;
}

int hold(const char* port)
{
    const std::string path = std::string("\\\\.\\") + port;
    const HANDLE handle =
        ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return failed("opening the port");
    std::printf("holding %s\n", port);
    std::fflush(stdout);
    ::Sleep(INFINITE);
    return 0;
}

bool setText(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property, const std::wstring& text)
{
    return ::SetupDiSetDeviceRegistryPropertyW(set, &device, property, reinterpret_cast<const BYTE*>(text.c_str()),
                                               static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)))
        != FALSE;
}

int addPort(const char* instanceId, const char* port, const char* friendlyName, const char* maker)
{
    const HDEVINFO set = ::SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    const std::wstring id = wide(instanceId);
    // One left by an interrupted run is entered again.
    if (::SetupDiCreateDeviceInfoW(set, id.c_str(), &GUID_DEVCLASS_PORTS, nullptr, nullptr, 0, &device)) {
        if (!::SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr))
            return failed("registering the device");
    } else if (::GetLastError() != ERROR_DEVINST_ALREADY_EXISTS
               || !::SetupDiOpenDeviceInfoW(set, id.c_str(), nullptr, 0, &device)) {
        return failed("creating the device");
    }
    if (!setText(set, device, SPDRP_FRIENDLYNAME, wide(friendlyName)) || !setText(set, device, SPDRP_MFG, wide(maker)))
        return failed("setting its properties");
    const HKEY key = ::SetupDiCreateDevRegKeyW(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    if (key == INVALID_HANDLE_VALUE)
        return failed("creating its key");
    const std::wstring name = wide(port);
    const LONG result = ::RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                                         static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    ::SetupDiDestroyDeviceInfoList(set);
    return result == ERROR_SUCCESS ? 0 : failed("setting its port name");
}

int removePort(const char* instanceId)
{
    const HDEVINFO set = ::SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!::SetupDiOpenDeviceInfoW(set, wide(instanceId).c_str(), nullptr, 0, &device))
        return failed("finding the device");
    if (!::SetupDiRemoveDevice(set, &device))
        return failed("removing the device");
    ::SetupDiDestroyDeviceInfoList(set);
    return 0;
}

int trace(const char* rules, const char* program)
{
    ::SetEnvironmentVariableA("QT_LOGGING_RULES", rules);
    std::string commandLine = std::string("\"") + program + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                          nullptr, &startup, &process))
        return failed("starting the program");
    DWORD status = 1;
    for (;;) {
        DEBUG_EVENT event{};
        if (!::WaitForDebugEvent(&event, INFINITE))
            return failed("waiting for the program");
        DWORD continueStatus = DBG_CONTINUE;
        if (event.dwDebugEventCode == OUTPUT_DEBUG_STRING_EVENT) {
            const OUTPUT_DEBUG_STRING_INFO& output = event.u.DebugString;
            const size_t unit = output.fUnicode ? sizeof(wchar_t) : 1;
            std::string bytes(output.nDebugStringLength * unit, '\0');
            SIZE_T got = 0;
            ::ReadProcessMemory(process.hProcess, output.lpDebugStringData, bytes.data(), bytes.size(), &got);
            bytes.resize(got);
            if (output.fUnicode) {
                const std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
                const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
                bytes.assign(length, '\0');
                ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), length, nullptr, nullptr);
            }
            std::fputs(bytes.c_str(), stdout);
            std::fflush(stdout);
        } else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT
                   && event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
            // The program's own exceptions are its own to handle.
            continueStatus = DBG_EXCEPTION_NOT_HANDLED;
        } else if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
            ::CloseHandle(event.u.CreateProcessInfo.hFile);
        } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
            ::CloseHandle(event.u.LoadDll.hFile);
        } else if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            status = event.u.ExitProcess.dwExitCode;
            ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
            break;
        }
        ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "hold" && argc == 3)
        return hold(argv[2]);
    if (command == "add-port" && argc == 6)
        return addPort(argv[2], argv[3], argv[4], argv[5]);
    if (command == "remove-port" && argc == 3)
        return removePort(argv[2]);
    if (command == "trace" && argc == 4)
        return trace(argv[2], argv[3]);
    std::fprintf(stderr, "usage: qumo_wine_fixture hold COMn | add-port INSTANCE-ID COMn FRIENDLY-NAME MAKER | "
                         "remove-port INSTANCE-ID | trace RULES PROGRAM\n");
    return 2;
}
