// Why a port did not open, in words a person can act on, from the failure
// the serial driver recorded for it.
#pragma once

#include "PortIo.h"

#include <QString>

QString openFailureReason(const QString& devicePath, const portio::Error& failure);
