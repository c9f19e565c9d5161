// The device control block of a Win32 port, built on its own so that every
// field and the flags word can be checked without a device.
#pragma once

#include "PortIo.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace portio {

// The block that SetCommState takes for these settings: all zero, then
// binary mode and the fields the settings give. Parity is not checked on
// input, whatever the frame's parity is.
DCB makeDcb(const LineSettings& settings);

} // namespace portio
