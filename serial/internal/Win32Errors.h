// What the Win32 errors of a serial port mean, kept apart so that the
// lists can be checked without a device.
#pragma once

#include "PortIo.h"
#include "Win32System.h"

namespace portio {

// The call that failed, which decides what some errors mean.
enum class Win32Call { Open, Settings, Transfer };

// Whether a failed write's error means that the device is gone, so that no
// later write to the handle can succeed.
bool meansDeviceGone(DWORD error);
// The record of a failure, with the system's text for the code.
Error win32Error(DWORD error, Win32Call call);

} // namespace portio
