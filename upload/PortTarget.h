// A port as the command line names it: a COM number (3 or COM3) or, on
// POSIX systems, a device path.
#pragma once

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

    // Nothing when the text names no port; `error` then says why.
    static std::optional<PortTarget> parse(const QString& text, QString* error);
};
