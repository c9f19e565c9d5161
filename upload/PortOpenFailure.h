// Why a port did not open, in the system's words and with what to do about
// it. The driver reports only that an open failed; this asks the system
// once more, right after the failure.
#pragma once

#include <QString>

QString openFailureReason(const QString& devicePath);
