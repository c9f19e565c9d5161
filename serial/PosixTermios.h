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
    Unsupported, // rate 0 or a size or parity that termios cannot express
};

// Raw mode with the given settings, over whatever `tio` held.
TermiosSpeed makeTermios(termios& tio, const LineSettings& settings);

} // namespace portio
