// Bit rates that termios has no B-constant for (14400, 56000, 128000,
// 256000), set through Linux's termios2. Kept apart because its kernel
// header clashes with <termios.h>.
#pragma once

#include <cstdint>

namespace portio {

bool setCustomBaudRate(int fd, std::uint32_t rate);

} // namespace portio
