#include "SerialLogging.h"

// Failures go out as info and the rest as debug; below warning nothing shows
// unless a rule turns it on.
Q_LOGGING_CATEGORY(lcSerial, "qumo.serial", QtWarningMsg)
Q_LOGGING_CATEGORY(lcWire, "qumo.wire", QtWarningMsg)
