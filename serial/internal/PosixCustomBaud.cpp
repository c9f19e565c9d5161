/*
 * Hands the kernel a whole terminal record with a free bit rate in one TCSETS2, and reads back the
 * output rate it then holds.
 */
#include "PosixCustomBaud.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <algorithm>

namespace portio {

bool setTerminalWithCustomRate(int fd, const TerminalRecord& record, std::uint32_t rate)
{
    termios2 tio {};
    tio.c_iflag = record.inputFlags;
    tio.c_oflag = record.outputFlags;
    // Clear both speed fields before BOTHER is OR-ed in: a leftover B-constant bit would combine
    // with it into another speed code, and c_ispeed and c_ospeed would not count.
    tio.c_cflag = record.controlFlags & ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_lflag = record.localFlags;
    tio.c_line = record.lineDiscipline;
    // The control characters have the same places in both records.
    std::copy_n(record.controlChars.begin(), std::min(sizeof tio.c_cc, record.controlChars.size()), tio.c_cc);
    tio.c_ispeed = rate;
    tio.c_ospeed = rate;
    return ::ioctl(fd, TCSETS2, &tio) == 0;
}

bool terminalOutputRate(int fd, std::uint32_t& rate)
{
    termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    rate = tio.c_ospeed;
    return true;
}

} // namespace portio
