// Why one port's upload failed. The session finds most kinds (Unplugged when
// told that the driver lost the device); the run adds the port that did not
// open, and a device found gone behind a failed write.
// The kind stays an enum until a reporter prints it, and the exit status
// comes from it.
#pragma once

#include <QList>
#include <QString>

enum class FailureKind { None, Open, Silent, Rejected, Unplugged, Write, Declined, Interrupted };

// As JSON events and the closing table name it: "open", "silent", ...
QString failureName(FailureKind kind);

// qumo-upload's exit status for its ports' outcomes: 128 + the signal when
// interrupted (130 for Ctrl-C, 143 for SIGTERM), 1 when any port failed,
// else 0.
int exitStatus(const QList<FailureKind>& outcomes, int interruptSignal);
