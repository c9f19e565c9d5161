// The input and output speeds that the kernel holds for a terminal, read
// with termios2: <termios.h> shows only the output speed's constant and
// would hide a stale input speed. Kept apart because the kernel's header
// clashes with <termios.h>.
#pragma once

#include <cstdint>

struct KernelSpeeds {
    bool ok = false;
    std::uint32_t input = 0;
    std::uint32_t output = 0;
};

KernelSpeeds kernelSpeeds(int fd);
