// Bit rates that termios has no B-constant for (14400, 56000, 128000,
// 256000), set through Linux's termios2, and the rate read back through it. Kept apart because its kernel
// header clashes with <termios.h>.
#pragma once

#include <array>
#include <cstdint>

namespace portio {

// A termios record without its speeds, field for field.
struct TerminalRecord {
    std::uint32_t inputFlags = 0;
    std::uint32_t outputFlags = 0;
    std::uint32_t controlFlags = 0;
    std::uint32_t localFlags = 0;
    std::uint8_t lineDiscipline = 0;
    std::array<std::uint8_t, 32> controlChars{};
};

// Sets the record with `rate` in both directions in one request, so that
// the line passes through no other rate on the way (nor B0, which hangs up).
bool setTerminalWithCustomRate(int fd, const TerminalRecord& record, std::uint32_t rate);

// The output rate that the kernel's driver holds for the line, in bit/s;
// false when it cannot be read.
bool terminalOutputRate(int fd, std::uint32_t& rate);

} // namespace portio
