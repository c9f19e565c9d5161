// The main window's line settings: 38400 bit/s, 8N1, no flow control, DTR
// and RTS held off, and the XON/XOFF limit of a 2048-byte receive buffer.
#pragma once

#include "PortIo.h"

inline portio::LineSettings windowSettings()
{
    portio::LineSettings settings;
    settings.baudRate = 38400;
    settings.dtrControl = portio::DtrDisable;
    settings.rtsControl = portio::RtsDisable;
    settings.xonLim = settings.xoffLim = 512;
    settings.byteSize = 8;
    return settings;
}
