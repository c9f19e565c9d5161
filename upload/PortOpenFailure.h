// Why a port did not open, in the system's words and with what to do about
// it. The driver reports only that an open failed, so the system is asked
// once more, right after the failure; a driver that keeps the system's error
// of its last failure can hand that code in instead.
#pragma once

#include <QString>

// The system's error of opening the device now (errno on POSIX systems);
// 0 when it opens, which leaves the line settings as what was refused.
int probeOpenError(const QString& devicePath);

QString openFailureReason(const QString& devicePath, int systemError);
