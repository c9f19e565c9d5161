#include "PortOpenFailure.h"

#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

#ifndef Q_OS_WIN
QString reasonOfError(int error, const QString& devicePath)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO: {
        const QFileInfo link(devicePath);
        if (link.isSymLink())
            return QStringLiteral("no such device: %1 points to %2, which is not there (adapter unplugged?)")
                .arg(devicePath, link.symLinkTarget());
        return QStringLiteral("no such device: %1").arg(devicePath);
    }
    case EACCES:
    case EPERM:
        return QStringLiteral("permission denied on %1: serial devices belong to the group dialout; add yourself "
                              "with \"sudo adduser $USER dialout\", then log out and in again")
            .arg(devicePath);
    case EBUSY:
    case EWOULDBLOCK:
        return QStringLiteral("busy: another program holds %1").arg(devicePath);
    default:
        return QStringLiteral("%1: %2").arg(devicePath, QString::fromLocal8Bit(std::strerror(error)));
    }
}
#endif

} // namespace

int probeOpenError(const QString& devicePath)
{
#ifdef Q_OS_WIN
    Q_UNUSED(devicePath);
    return 0;
#else
    const QByteArray path = QFile::encodeName(devicePath);
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // The driver holds its ports with an exclusive lock; so may another uploader.
    const int error = ::flock(fd, LOCK_EX | LOCK_NB) != 0 ? errno : 0;
    ::close(fd);
    return error;
#endif
}

QString openFailureReason(const QString& devicePath, int systemError)
{
#ifdef Q_OS_WIN
    Q_UNUSED(systemError);
    return QStringLiteral("%1 cannot be opened: absent, or held by another program").arg(devicePath);
#else
    if (systemError == 0)
        return QStringLiteral("%1 opened, but refused the line settings (is it a serial port?)").arg(devicePath);
    return reasonOfError(systemError, devicePath);
#endif
}
