/*
 * Copies line settings into a zeroed Win32 control block, so flags not set here, such as fParity,
 * stay off.
 */
#include "Win32Dcb.h"

namespace portio {

// Stops the build if packing options change the layout that the system call expects.
static_assert(sizeof(DCB) == 28, "the device control block is 28 bytes");

DCB makeDcb(const LineSettings& settings)
{
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = settings.baudRate;
    dcb.fBinary = 1;
    dcb.fOutxCtsFlow = settings.outxCtsFlow ? 1 : 0;
    dcb.fDtrControl = settings.dtrControl == DtrEnable ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fOutX = settings.outX ? 1 : 0;
    dcb.fInX = settings.inX ? 1 : 0;
    // A value not listed here leaves RTS off.
    switch (settings.rtsControl) {
    case RtsEnable: dcb.fRtsControl = RTS_CONTROL_ENABLE; break;
    case RtsHandshake: dcb.fRtsControl = RTS_CONTROL_HANDSHAKE; break;
    default: dcb.fRtsControl = RTS_CONTROL_DISABLE; break;
    }
    dcb.XonLim = settings.xonLim;
    dcb.XoffLim = settings.xoffLim;
    dcb.ByteSize = settings.byteSize;
    dcb.Parity = settings.parity;
    dcb.StopBits = settings.stopBits;
    dcb.XonChar = settings.xonChar;
    dcb.XoffChar = settings.xoffChar;
    return dcb;
}

} // namespace portio
