// What a name given as a port leads to, told from the node itself and never
// by opening it: opening a serial device raises DTR and RTS, which resets
// some boards.
#pragma once

#include <QString>
#include <QStringList>

namespace DeviceNode {

enum class Kind {
    Missing,
    File,
    Folder,
    NotADevice,     // a pipe, a socket, a block device
    NotATerminal,   // a character device of another kind, such as /dev/null
    StandIn,        // /dev/tty, /dev/console, /dev/ptmx: another terminal by another name
    VirtualConsole,
    PseudoTerminal, // the device side, /dev/pts/N
    Terminal,       // any other terminal: a serial line, unless the driver finds otherwise
    Unknown,        // a character device that this system does not let us class
};

Kind kindOf(const QString& path);

// Whether a port of this kind may be a serial line.
bool maySerial(Kind kind);

// "/dev/null is a device but not a terminal, so no serial port", for a kind
// that is not Missing.
QString notSerialText(const QString& path, Kind kind);

// The processes that hold the device open, as "name (pid N)"; those of
// other users are found only by root. Empty where the system does not tell.
QStringList holders(const QString& path);

} // namespace DeviceNode
