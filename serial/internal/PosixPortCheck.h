// Which devices are taken as serial ports on Linux. A port name can lead
// anywhere (a link in the ports folder is the user's own), and opening a
// terminal that is not a serial port would set someone's terminal raw.
//
// Taken: a terminal that the kernel's serial layer describes (TIOCGSERIAL
// answers: on-board UARTs, USB adapters /dev/ttyUSB*, modems /dev/ttyACM*),
// and the device side of a pseudo-terminal (/dev/pts/N), where a program
// such as the simulated bootloader plays the device. Refused: anything that
// is not a terminal; /dev/tty, /dev/console and /dev/ptmx, which stand for
// another terminal; virtual consoles and other terminals without a serial
// line; and any terminal that is some process's controlling terminal, such
// as the window a shell runs in.
#pragma once

#include "PortIo.h"

#include <string>

namespace portio {

// The checks on the name alone, made before opening: nothing is opened that
// they refuse, and their look through /proc does not lengthen the DTR pulse
// that opening starts. Kind None when the name passes; a name that does not
// exist passes, for the open to report.
Error checkBeforeOpen(const std::string& path);
// The checks on the opened descriptor. Kind None when it is a serial port.
Error checkOpened(int fd);

} // namespace portio
