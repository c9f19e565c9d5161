// A pseudo-terminal set raw on the device's side, so that bytes pass
// unchanged both ways: what the simulated bootloader and the tests' devices
// play a serial device on.
#pragma once

#include <QString>

#include <optional>

struct PseudoTerminal {
    int master = -1;
    int slave = -1;
    QString slavePath;
};

// Opens one with its master side non-blocking and both sides closed on exec,
// so that programs started meanwhile do not hold the line open; nothing when
// the system has none to give. The caller closes both descriptors.
std::optional<PseudoTerminal> openRawPseudoTerminal();
