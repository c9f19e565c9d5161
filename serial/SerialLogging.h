// The serial driver's two logging categories, both off by default:
//
//   qumo.serial  ports opened and closed, the settings they got, and every
//                failure, with the system's reason
//   qumo.wire    every byte sent and received, with the time and the port
//
// Turn them on by name, from outside with the environment variable
// QT_LOGGING_RULES="qumo.serial=true;qumo.wire=true", or from code with
// QLoggingCategory::setFilterRules("qumo.wire=true").
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSerial)
Q_DECLARE_LOGGING_CATEGORY(lcWire)
