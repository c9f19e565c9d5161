/*
 * Changes only the bit rate of an open terminal: it reads the current termios2 record, replaces
 * both speeds and writes the rest back.
 */
#include "PosixCustomBaud.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace portio {

bool setCustomBaudRate(int fd, std::uint32_t rate)
{
    termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = rate;
    tio.c_ospeed = rate;
    return ::ioctl(fd, TCSETS2, &tio) == 0;
}

} // namespace portio
