#include "upload/Win32PortNames.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace Win32PortNames {

QStringList list()
{
    // Read with the Win32 calls, not QSettings: the values' names hold
    // backslashes ("\Device\Serial0"), which QSettings takes as groups.
    QStringList names;
    HKEY map = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &map) != ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[256];
        DWORD valueNameLength = sizeof valueName / sizeof valueName[0];
        wchar_t data[256] = {};
        DWORD dataBytes = sizeof data - sizeof(wchar_t); // room for the end the registry may leave out
        DWORD type = 0;
        const LONG result = ::RegEnumValueW(map, index, valueName, &valueNameLength, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data), &dataBytes);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const QString name = QString::fromWCharArray(data);
        if (!name.isEmpty())
            names.append(name);
    }
    ::RegCloseKey(map);
    return names;
}

} // namespace Win32PortNames
