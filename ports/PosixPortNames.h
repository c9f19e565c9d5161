// Which device COMn means on a POSIX system: the device that the per-user
// link "comN" in the ports folder points to, else /dev/ttyS<n-1>.
#pragma once

#include <string>

namespace portio {

// $XDG_CONFIG_HOME/qumo-uploader/ports, or ~/.config/qumo-uploader/ports.
std::string portsFolder();
// The link "com<portNumber>" in the ports folder, whether or not it exists.
std::string portLink(int portNumber);
// The serial node that COM<portNumber> falls back to without a link.
std::string fallbackNode(int portNumber);
// The COM number whose fallback node `path` is, or 0 when it is none.
int portOfFallbackNode(const std::string& path);
// The path that COM<portNumber> opens.
std::string devicePath(int portNumber);

} // namespace portio
