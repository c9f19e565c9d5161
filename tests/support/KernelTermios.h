// The kernel's termios2 as the tests see it, kept apart because its header
// clashes with <termios.h>.
#pragma once

#include <cstdint>

// The input and output speeds that the kernel holds for a terminal;
// <termios.h> shows only the output speed's constant and would hide a stale
// input speed.
struct KernelSpeeds {
    bool ok = false;
    std::uint32_t input = 0;
    std::uint32_t output = 0;
};

KernelSpeeds kernelSpeeds(int fd);

// The ioctl request that sets a termios2 record.
unsigned long termios2SetRequest();
