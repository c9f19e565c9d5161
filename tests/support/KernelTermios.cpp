/*
 * Asks the kernel for both speeds; a failed ioctl gives ok false and zeros.
 */
#include "KernelTermios.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

KernelSpeeds kernelSpeeds(int fd)
{
    termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return {};
    return {true, tio.c_ispeed, tio.c_ospeed};
}

unsigned long termios2SetRequest()
{
    return TCSETS2;
}
