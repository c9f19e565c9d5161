// The device control block of a Win32 port, built on its own so that every
// field and the flags word can be checked without a device.
#pragma once

#include "PortIo.h"
#include "Win32System.h"

namespace portio {

// The block that SetCommState takes for these settings: all zero, then
// binary mode and the fields the settings give. Parity is not checked on
// input, whatever the frame's parity is.
DCB makeDcb(const LineSettings& settings);

} // namespace portio
