// Where results go (standard output): a reader that went away (a closed
// pipe, `| head`) or a full disk loses the output, never the upload.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace ResultOutput {

// Writes and flushes `text`; once a write failed, the output counts as lost
// and nothing more is written to it.
void write(std::FILE* stream, const QByteArray& text);
// Why the output was lost ("its reader went away"); empty while it is not.
QString lossReason();
// On standard error: the output was lost and the run went on, with the
// run's result, which the lost output could not carry.
void sayIfLost(const QString& result);

} // namespace ResultOutput
