/*
 * Turns line settings into a termios value without touching a device, and tells by its result
 * whether the caller still has to set the rate. Frame and flow flags are settled before the rate
 * is looked up, so a Custom result comes with all else filled in; after Unsupported the value may
 * be half built.
 */
#include "PosixTermios.h"

namespace portio {

namespace {

speed_t standardSpeed(std::uint32_t rate)
{
    switch (rate) {
    case 110: return B110;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    // B0 doubles as the mark for a rate without a constant; set as a speed it would mean hang up.
    default: return B0;
    }
}

} // namespace

TermiosSpeed makeTermios(termios& tio, const LineSettings& settings)
{
    tio = termios{};
    if (!stopBitsFitDataBits(settings))
        return TermiosSpeed::Unsupported;
    tio.c_cflag = CLOCAL | CREAD;
    switch (settings.byteSize) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    case 8: tio.c_cflag |= CS8; break;
    default: return TermiosSpeed::Unsupported;
    }
    switch (settings.parity) {
    case 0: break;
    case 1: tio.c_cflag |= PARENB | PARODD; break;
    case 2: tio.c_cflag |= PARENB; break;
    // CMSPAR makes the parity bit constant: 1 (mark) with PARODD, 0 (space) without.
    case 3: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: tio.c_cflag |= PARENB | CMSPAR; break;
    default: return TermiosSpeed::Unsupported;
    }
    // With five data bits the UART makes 1.5 stop bits of CSTOPB.
    if (settings.stopBits != 0)
        tio.c_cflag |= CSTOPB;
    // The one flag covers both directions, so either setting turns on CTS and RTS flow control
    // together.
    if (settings.outxCtsFlow || settings.rtsControl == RtsHandshake)
        tio.c_cflag |= CRTSCTS;
    if (settings.outX)
        tio.c_iflag |= IXON;
    if (settings.inX)
        tio.c_iflag |= IXOFF;
    tio.c_cc[VSTART] = static_cast<cc_t>(settings.xonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(settings.xoffChar);
    // Reads return at once with what is waiting (VMIN and VTIME are 0).

    if (settings.baudRate == 0)
        return TermiosSpeed::Unsupported;
    const speed_t speed = standardSpeed(settings.baudRate);
    if (speed == B0)
        return TermiosSpeed::Custom;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    return TermiosSpeed::Standard;
}

} // namespace portio
