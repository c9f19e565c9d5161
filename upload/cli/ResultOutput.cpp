/*
 * Keeps the reason for the first failed write for the whole process: write() sets it and drops
 * later text, sayIfLost() reports it.
 */
#include "upload/cli/ResultOutput.h"

#include <cerrno>
#include <cstring>

namespace ResultOutput {

namespace {

QString lost;

} // namespace

void write(std::FILE* stream, const QByteArray& text)
{
    if (!lost.isEmpty())
        return;
    errno = 0;
    const bool written = std::fwrite(text.constData(), 1, size_t(text.size()), stream) == size_t(text.size());
    // fwrite may only fill the buffer, so a full disk or closed pipe can first show in the flush.
    if (std::fflush(stream) == 0 && written)
        return;
    const int error = errno;
    lost = error == EPIPE ? QStringLiteral("its reader went away") : QString::fromLocal8Bit(std::strerror(error));
    std::clearerr(stream);
}

QString lossReason()
{
    return lost;
}

void sayIfLost(const QString& result)
{
    if (lost.isEmpty())
        return;
    std::fprintf(stderr, "qumo-upload: standard output was lost (%s); the upload went on: %s\n", qPrintable(lost),
                 qPrintable(result));
    std::fflush(stderr);
}

} // namespace ResultOutput
