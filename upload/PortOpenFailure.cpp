/*
 * Turns the driver's error for a port into one line of text: some kinds get a plain cause or
 * advice, the rest the system's own text, with the code where no kind fits.
 */
#include "upload/PortOpenFailure.h"

#include <QFileInfo>

QString openFailureReason(const QString& devicePath, const portio::Error& failure)
{
    const QString systemText = QString::fromLocal8Bit(failure.text);
    switch (failure.kind) {
    case portio::ErrorKind::NoDevice: {
        // A link whose target is gone still counts as a link, so the message can name the missing
        // target instead of only the link.
        const QFileInfo link(devicePath);
        if (link.isSymLink())
            return QStringLiteral("no such device: %1 points to %2, which is not there (adapter unplugged?)")
                .arg(devicePath, link.symLinkTarget());
        return QStringLiteral("no such device: %1").arg(devicePath);
    }
    case portio::ErrorKind::PermissionDenied:
#ifdef Q_OS_WIN
        return QStringLiteral("permission denied on %1: %2").arg(devicePath, systemText);
#else
        // $USER is left as it stands for the person's shell to expand; arg() replaces only %1.
        return QStringLiteral("permission denied on %1: serial devices belong to the group dialout; add yourself "
                              "with \"sudo adduser $USER dialout\", then log out and in again")
            .arg(devicePath);
#endif
    case portio::ErrorKind::Busy:
        return QStringLiteral("busy: another program holds %1").arg(devicePath);
    case portio::ErrorKind::NotASerialPort:
        return QStringLiteral("%1 is not a serial port: %2").arg(devicePath, systemText);
    case portio::ErrorKind::UnsupportedSettings:
        return QStringLiteral("%1 refused the line settings: %2").arg(devicePath, systemText);
    case portio::ErrorKind::None:
        return QStringLiteral("%1 cannot be opened").arg(devicePath);
    case portio::ErrorKind::DeviceGone:
    case portio::ErrorKind::Other:
        break;
    }
    // DeviceGone and Other end up here, as would a kind that the switch does not list.
    return QStringLiteral("%1: %2 (%3)").arg(devicePath, systemText).arg(failure.code);
}
