// What Windows' device instance IDs tell of a USB serial adapter: vendor and
// product numbers, the serial number when the device has one, and the
// interface of a composite device. Kept apart from the Setup API calls so
// that it is checked on every system, over the strings Windows writes.
#pragma once

#include <QString>
#include <QStringList>

namespace UsbHardwareId {

struct Identity {
    bool usb = false; // a vendor and a product number were found
    quint16 vendor = 0;
    quint16 product = 0;
    QString serialNumber; // empty when Windows made the instance ID up
    int interfaceNumber = -1; // MI_xx of a composite device's function
};

// One ID: "USB\VID_0403&PID_6001\A1B2C3", "FTDIBUS\VID_0403+PID_6001+A1B2C3A\0000",
// "USB\VID_2341&PID_8036&MI_00\6&3A4B5C6D&0&0000", or a hardware ID without
// the instance part.
Identity parse(const QString& id);

// A port's device and then its parents, nearest first: the vendor, product
// and interface of the first USB entry, and the serial number of the first
// one of the same vendor and product that has one (a composite device's
// functions and FTDI's bus leave it to the USB device above them).
Identity identityOf(const QStringList& chain);

// "0403:6001", as the Linux listing shows it.
QString vendorProduct(const Identity& identity);

} // namespace UsbHardwareId
