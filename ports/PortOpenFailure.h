// Why a port did not open, in words a person can act on, from the failure
// the serial driver recorded for it and what the system tells of the device.
#pragma once

#include "PortIo.h"
#include "ports/PortTarget.h"

#include <QString>

QString openFailureReason(const PortTarget& target, const portio::Error& failure);
