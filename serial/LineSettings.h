// The line settings of one port, shared by every port layer. Free of Qt and
// of system headers, like PortIo.h.
#pragma once

#include <cstdint>
#include <string>

namespace portio {

enum DtrControl : std::uint8_t { DtrDisable = 0, DtrEnable = 1 };
enum RtsControl : std::uint8_t { RtsDisable = 0, RtsEnable = 1, RtsHandshake = 2 };

// The line settings of one port, field for field what the Windows device
// control block carries; a backend drops what its interface cannot take.
struct LineSettings {
    std::uint32_t baudRate = 0;
    bool outxCtsFlow = false;
    DtrControl dtrControl = DtrDisable;
    RtsControl rtsControl = RtsDisable;
    bool outX = false;
    bool inX = false;
    std::uint16_t xonLim = 0;
    std::uint16_t xoffLim = 0;
    std::uint8_t byteSize = 8;
    std::uint8_t parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t stopBits = 0; // 0 one, 1 one and a half, 2 two
    char xonChar = 17;
    char xoffChar = 19;
};

// 1.5 stop bits exist only with 5 data bits, and 2 only with 6 to 8: a UART
// makes 1.5 of a 5-bit frame's second stop bit, and Windows refuses the
// other two pairings. Both layers refuse them alike.
inline bool stopBitsFitDataBits(const LineSettings& settings)
{
    if (settings.stopBits == 1)
        return settings.byteSize == 5;
    if (settings.stopBits == 2)
        return settings.byteSize != 5;
    return true;
}

// The settings in words, for messages and the trace.
inline std::string describe(const LineSettings& settings)
{
    static const char* const parities[] = {"no", "odd", "even", "mark", "space"};
    static const char* const stopBits[] = {"1 stop bit", "1.5 stop bits", "2 stop bits"};
    static const char* const rts[] = {"RTS off", "RTS on", "RTS/CTS handshake"};
    std::string text = std::to_string(settings.baudRate) + " bit/s, " + std::to_string(settings.byteSize)
                       + " data bits, " + (settings.parity < 5 ? parities[settings.parity] : "unknown")
                       + " parity, " + (settings.stopBits < 3 ? stopBits[settings.stopBits] : "unknown stop bits")
                       + ", DTR " + (settings.dtrControl == DtrEnable ? "on" : "off") + ", "
                       + (settings.rtsControl < 3 ? rts[settings.rtsControl] : "RTS unknown");
    if (settings.outxCtsFlow && settings.rtsControl != RtsHandshake)
        text += ", CTS flow";
    if (settings.outX || settings.inX)
        text += std::string(", XON/XOFF") + (settings.outX && settings.inX ? "" : settings.outX ? " out" : " in");
    return text;
}

} // namespace portio
