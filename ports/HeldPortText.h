// What a person is told when another program holds a port, in the driver's
// trace and in qumo-upload alike: the usual holders and what to do, then the
// system's own words.
#pragma once

#include <QString>

// "COM4 is held by another program (...): close it and try again. The
// system said: Access is denied."
QString heldPortText(const QString& port, const QString& systemText);
