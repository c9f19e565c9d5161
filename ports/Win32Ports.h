// The serial ports that Windows has, by the names they open as, with what
// the system knows of each device: the Setup API's device information for
// the ports that a driver installed, and the registry's device map, which
// every serial driver writes to (the only source under Wine and for some
// virtual port drivers).
#pragma once

#include "ports/UsbHardwareId.h"

#include <QList>
#include <QString>

namespace Win32Ports {

struct Port {
    QString name;           // "COM4"
    QString friendlyName;   // "USB Serial Port (COM4)", as the Device Manager shows it
    QString manufacturer;   // the driver's maker, "FTDI"
    QString busDescription; // what the device calls itself on its bus, "FT232R USB UART"
    QString mapEntry;       // the device map's kernel name, "\Device\VCP0", when it lists the port
    UsbHardwareId::Identity identity;
};

// Every COM port, by number; empty when the system lists none.
QList<Port> list();

} // namespace Win32Ports
