#include "PosixPortNames.h"

#include <cstdlib>
#include <sys/stat.h>

namespace portio {

std::string portsFolder()
{
    // The XDG rules: an unset, empty or relative XDG_CONFIG_HOME is ignored.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.config";
    }
    return base + "/qumo-uploader/ports";
}

std::string devicePath(int portNumber)
{
    const std::string link = portsFolder() + "/com" + std::to_string(portNumber);
    struct stat info {};
    if (::lstat(link.c_str(), &info) == 0)
        return link;
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}

} // namespace portio
