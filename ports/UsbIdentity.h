// A serial port named by the USB device behind it rather than by the name
// the system gave it today: vendor:product, serial number, or both.
#pragma once

#include "ports/PortListingEntry.h"

#include <QList>
#include <QString>

#include <optional>

struct UsbIdentity {
    QString usb;          // vendor:product in lower case; empty: any
    QString serialNumber; // empty: any

    // Whether the text is written as an identity: "usb:..." or "serial:...".
    static bool isWrittenAsOne(const QString& text);
    // "usb:0403:6001", "usb:0403:6001:A1B2C3" or "serial:A1B2C3"; nothing
    // when the text is malformed, with `error` saying why.
    static std::optional<UsbIdentity> parse(const QString& text, QString* error);

    // Serial numbers are compared without regard to case: Windows upper-cases
    // the ones it keeps in device instance names.
    bool matches(const PortListing::Entry& entry) const;
    QList<PortListing::Entry> matching(const QList<PortListing::Entry>& entries) const;
};
