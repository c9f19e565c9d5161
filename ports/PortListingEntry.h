// One serial port as the system's listing gives it, apart from the listing
// itself: what matches or resolves listed ports needs no system enumerator.
#pragma once

#include <QList>
#include <QString>

namespace PortListing {

// One serial port as the system lists it, with what it tells of the USB
// device behind it; each system's listing fills the same fields.
struct Entry {
    QList<int> comNumbers;
    QString device;
    QString friendlyName; // the name Windows' Device Manager shows
    QString byId;
    QString usb; // vendor:product, four lower-case hex digits each
    QString manufacturer;
    QString product;
    QString serialNumber;
    QString note;
};

} // namespace PortListing
