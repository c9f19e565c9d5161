#include "ports/PosixPortNames.h"

#include <cstdlib>
#include <sys/stat.h>

namespace portio {

namespace {

// COM1 is the first serial node, /dev/ttyS0.
const std::string FallbackPrefix = "/dev/ttyS";

} // namespace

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

std::string portLink(int portNumber)
{
    return portsFolder() + "/com" + std::to_string(portNumber);
}

std::string fallbackNode(int portNumber)
{
    return FallbackPrefix + std::to_string(portNumber - 1);
}

int portOfFallbackNode(const std::string& path)
{
    if (path.rfind(FallbackPrefix, 0) != 0)
        return 0;
    const std::string digits = path.substr(FallbackPrefix.size());
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const int portNumber = std::stoi(digits) + 1;
    // The name fallbackNode writes, and no other spelling of the number.
    return fallbackNode(portNumber) == path ? portNumber : 0;
}

std::string devicePath(int portNumber)
{
    const std::string link = portLink(portNumber);
    struct stat info {};
    if (::lstat(link.c_str(), &info) == 0)
        return link;
    return fallbackNode(portNumber);
}

} // namespace portio
