// Why a run or one port's upload failed, as one list for the text table,
// JSON's "kind" and the exit status. The session finds most port kinds
// (Unplugged when told that the driver lost the device); the run adds the
// port that did not open, and a device found gone behind a failed write.
// Usage and File end a run before any port is opened.
#pragma once

#include <QList>
#include <QString>

enum class FailureKind { None, Open, Silent, Rejected, Unplugged, Write, Declined, Interrupted, Usage, File };

// As JSON events and the closing table name it: "open", "silent", ...
QString failureName(FailureKind kind);

// Every kind that failureName() gives, in the enum's order, None left out.
QStringList failureNames();

// qumo-upload's exit status for its ports' outcomes: 128 + the signal when
// interrupted (130 for Ctrl-C, 143 for SIGTERM); 2 for a usage or file
// error; 1 when any port failed; 3 when a person declined a port and none
// failed otherwise; else 0.
int exitStatus(const QList<FailureKind>& outcomes, int interruptSignal);
