// The serial ports that Windows lists, by the names they open as: the
// device map in the registry that every serial driver writes to.
#pragma once

#include <QStringList>

namespace Win32PortNames {

// "COM3", "COM12", ... in the map's order; empty when there is no map.
QStringList list();

} // namespace Win32PortNames
