// Which serial ports the system has and the COM number each is reached by;
// on POSIX systems also the links in the ports folder that give COM numbers
// to devices, which --map and --unmap make and remove.
#pragma once

#include "ports/PortListingEntry.h"

#include <QList>
#include <QString>

#include <cstdio>

namespace PortListing {

// The ports the system has now, by COM number.
QList<Entry> entries();

// Makes the link comN to the device, by its stable /dev/serial/by-id name
// when it has one.
int map(int number, const QString& device, std::FILE* out);
int unmap(int number, std::FILE* out);

} // namespace PortListing
