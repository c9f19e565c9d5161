#include "ports/Win32Ports.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
// The class GUIDs and property keys are defined, not only declared, in this
// one file: first, as <windows.h> declares some of them too.
#include <initguid.h>
#include <windows.h>
#include <cfgmgr32.h>
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <climits>

namespace Win32Ports {

namespace {

// A port's place in the list: its number, or after all numbers.
int numberOf(const QString& name)
{
    static const QRegularExpression comName(QStringLiteral("^COM(\\d+)$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = comName.match(name);
    return match.hasMatch() ? match.captured(1).toInt() : INT_MAX;
}

QString registryProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property)
{
    wchar_t text[512] = {};
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, reinterpret_cast<BYTE*>(text),
                                             sizeof text - sizeof(wchar_t), nullptr)
        || (type != REG_SZ && type != REG_MULTI_SZ))
        return QString();
    return QString::fromWCharArray(text); // the first string of a list
}

QString deviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, const DEVPROPKEY& key)
{
    wchar_t text[512] = {};
    DEVPROPTYPE type = 0;
    if (!::SetupDiGetDevicePropertyW(set, &device, &key, &type, reinterpret_cast<BYTE*>(text),
                                     sizeof text - sizeof(wchar_t), nullptr, 0)
        || type != DEVPROP_TYPE_STRING)
        return QString();
    return QString::fromWCharArray(text);
}

// "COM4" from the device's own key; LPT ports share the Ports class.
QString portName(HDEVINFO set, SP_DEVINFO_DATA& device)
{
    const HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE)
        return QString();
    wchar_t text[64] = {};
    DWORD bytes = sizeof text - sizeof(wchar_t);
    DWORD type = 0;
    const LONG result = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
    ::RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ)
        return QString();
    const QString name = QString::fromWCharArray(text);
    return numberOf(name) == INT_MAX ? QString() : name;
}

// The instance IDs of the device and of its parents, nearest first.
QStringList instanceChain(DEVINST device)
{
    QStringList chain;
    // A USB adapter sits a few levels below the root; the bound keeps a
    // broken tree from looping.
    for (int level = 0; level < 8; ++level) {
        wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
        if (::CM_Get_Device_IDW(device, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
            break;
        chain.append(QString::fromWCharArray(id));
        DEVINST parent = 0;
        if (::CM_Get_Parent(&parent, device, 0) != CR_SUCCESS)
            break;
        device = parent;
    }
    return chain;
}

// The ports of one device information set, by name.
void addDevices(HDEVINFO set, QMap<QString, Port>& ports)
{
    if (set == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        const QString name = portName(set, device);
        if (name.isEmpty() || ports.contains(name.toUpper()))
            continue;
        Port port;
        port.name = name;
        port.friendlyName = registryProperty(set, device, SPDRP_FRIENDLYNAME);
        port.manufacturer = registryProperty(set, device, SPDRP_MFG);
        port.busDescription = deviceProperty(set, device, DEVPKEY_Device_BusReportedDeviceDesc);
        port.identity = UsbHardwareId::identityOf(instanceChain(device.DevInst));
        ports.insert(name.toUpper(), port);
    }
    ::SetupDiDestroyDeviceInfoList(set);
}

// The device map: "\Device\Serial0" = "COM1", one value a port.
void addDeviceMap(QMap<QString, Port>& ports)
{
    // Read with the Win32 calls, not QSettings: the values' names hold
    // backslashes, which QSettings takes as groups.
    HKEY map = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &map) != ERROR_SUCCESS)
        return;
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
        if (name.isEmpty())
            continue;
        Port& port = ports[name.toUpper()];
        if (port.name.isEmpty())
            port.name = name;
        port.mapEntry = QString::fromWCharArray(valueName, static_cast<int>(valueNameLength));
    }
    ::RegCloseKey(map);
}

} // namespace

QList<Port> list()
{
    QMap<QString, Port> ports;
    addDevices(::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT), ports);
    // Modems and some CDC drivers offer their COM port as an interface
    // outside the Ports class.
    addDevices(::SetupDiGetClassDevsW(&GUID_DEVINTERFACE_COMPORT, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
               ports);
    addDeviceMap(ports);
    QList<Port> sorted = ports.values();
    std::sort(sorted.begin(), sorted.end(), [](const Port& a, const Port& b) {
        const int first = numberOf(a.name);
        const int second = numberOf(b.name);
        return first != second ? first < second : a.name < b.name;
    });
    return sorted;
}

} // namespace Win32Ports
