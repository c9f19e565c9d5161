// A port as the command line names it: a COM number (3 or COM3), a USB
// identity, or, on POSIX systems, a device path.
#pragma once

#include "ports/UsbIdentity.h"

#include <QString>

#include <optional>

struct PortTarget {
    // As messages and reports name it: COM3, or the path as given.
    QString shown;
    // The COM number, or 0 for a device path.
    int number = 0;
    // The device: the path as given, which the driver opens by its path, or
    // for a COM number the link in the ports folder or the ttyS device it
    // falls back to (POSIX only), which the driver opens by the number.
    QString devicePath;
    // Set for a port named by the USB device behind it, which resolve()
    // turns into the port that has it at the moment of use.
    std::optional<UsbIdentity> identity;

    // Nothing when the text names no port; `error` then says why.
    static std::optional<PortTarget> parse(const QString& text, QString* error);

    // For an identity, the one listed port that has it now: false, with
    // `error`, when two or more have it. With none the target stays without
    // a device, and its open fails saying so.
    bool resolve(const QList<PortListing::Entry>& entries, QString* error);

    // Two names of one device would open it twice, and the second open
    // would find it busy: COM2 and the device its link leads to, or a device
    // and a link to it in /dev/serial/by-id. False, with `error`, when
    // `target` names one of `earlier` again.
    static bool namedOnce(const QList<PortTarget>& earlier, const PortTarget& target, QString* error);
    // Resolves every identity among `targets` through the port listing of
    // this moment, and checks again that each device is named once. Built
    // with the listing (qumo_port_listing), which it asks.
    static bool resolveAll(QList<PortTarget>& targets, QString* error);
};
