// The line settings of a port as termios takes them, kept free of any
// descriptor so that every field can be checked: a pseudo-terminal keeps
// only some of them (it forces eight data bits and no parity).
#pragma once

#include "PortIo.h"

#include <termios.h>

namespace portio {

enum class TermiosSpeed {
    Standard,    // set in the termios speeds
    Custom,      // no B-constant: set the rate by other means afterwards
    Unsupported, // rate 0, or a frame that the line cannot carry
};

// Fills `tio` from zero, as the Win32 block is built: raw mode with the
// given settings, and every flag they do not name cleared, so that nothing
// an earlier program left on the port (an input speed of its own, echo,
// line editing, hang-up on close) survives.
TermiosSpeed makeTermios(termios& tio, const LineSettings& settings);

} // namespace portio
