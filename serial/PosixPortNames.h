// Which device COMn means on a POSIX system: the device that the per-user
// link "comN" in the ports folder points to, else /dev/ttyS<n-1>.
#pragma once

#include <string>

namespace portio {

// $XDG_CONFIG_HOME/qumo-uploader/ports, or ~/.config/qumo-uploader/ports.
std::string portsFolder();
// The path that COM<portNumber> opens.
std::string devicePath(int portNumber);

} // namespace portio
