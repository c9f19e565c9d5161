/*
 * Turns a recorded open failure into one message, chosen by the kind of error. openFailureReason
 * first settles which device to name, then hands missing devices to noDevice, held ones to busy
 * and, on POSIX systems, refused ones to PortAccess. Those helpers look at the device anew, after
 * the open has failed, so the text describes its state at that moment.
 */
#include "ports/PortOpenFailure.h"

#include "ports/DeviceNode.h"
#include "ports/HeldPortText.h"
#include "ports/PortAccess.h"

#include <QFileInfo>

namespace {

const QString ListPorts = QStringLiteral("qumo-upload --list-ports");

// The device itself: for a COM number the node its link leads to, not the
// link in the ports folder.
QString deviceOf(const PortTarget& target)
{
    // Without a path, as on Windows or for an identity that no port has, the name as shown is all
    // there is.
    if (target.devicePath.isEmpty())
        return target.shown;
    const QString canonical = QFileInfo(target.devicePath).canonicalFilePath();
    // A path that the user gave is repeated as given. For a COM number whose link is dead the
    // canonical path is empty, and the link's own path is named instead.
    return target.number != 0 && !canonical.isEmpty() ? canonical : target.devicePath;
}

QString noDevice(const PortTarget& target)
{
    // An identity that resolved to a port has a number or a path by now, so this is the one that
    // matched nothing.
    if (target.identity && target.devicePath.isEmpty() && target.number == 0)
        return QStringLiteral("no serial port has the USB identity %1 now (adapter unplugged?); %2 lists the ports "
                              "with their USB identities")
            .arg(target.shown, ListPorts);
    if (target.devicePath.isEmpty())
        return QStringLiteral("no such device: %1").arg(target.shown);
    const QFileInfo link(target.devicePath);
    const QString named = target.number != 0 ? target.shown : target.devicePath;
    // isSymLink holds for a dead link as well, which is the usual case here: the link outlives the
    // device.
    if (link.isSymLink())
        return QStringLiteral("no such device: %1 points to %2, which is not there (adapter unplugged?)")
            .arg(named, link.symLinkTarget());
    // With no link the path is the fallback node: COM3 gives "no such device: /dev/ttyS2 (COM3 is
    // not mapped)" and the hint "--map 3".
    if (target.number != 0)
        return QStringLiteral("no such device: %1 (%2 is not mapped); find the device with %3, then map it: "
                              "qumo-upload --map %4 /dev/ttyUSB0")
            .arg(target.devicePath, target.shown, ListPorts)
            .arg(target.number);
    return QStringLiteral("no such device: %1; %2 lists the serial ports").arg(target.devicePath, ListPorts);
}

QString busy(const QString& device, const QString& systemText)
{
#ifdef Q_OS_WIN
    // Windows does not say who holds a port.
    return heldPortText(device, systemText);
#else
    Q_UNUSED(systemText);
    const QString held = QStringLiteral("busy: another program holds %1").arg(device);
    // Told by name and pid where they can be found; an empty list does not mean that the device is
    // free.
    const QStringList holders = DeviceNode::holders(device);
    if (!holders.isEmpty())
        return QStringLiteral("%1: %2; close it and try again").arg(held, holders.join(QStringLiteral(", ")));
    // Only root sees the descriptors of other users' programs.
    return held + QStringLiteral(", and no process this user can see has it open: close it, or find it with \"sudo fuser -v %1\"").arg(device);
#endif
}

} // namespace

QString openFailureReason(const PortTarget& target, const portio::Error& failure)
{
    const QString device = deviceOf(target);
    const QString systemText = QString::fromLocal8Bit(failure.text);
    switch (failure.kind) {
    case portio::ErrorKind::NoDevice:
        return noDevice(target);
    case portio::ErrorKind::PermissionDenied:
#ifdef Q_OS_WIN
        return QStringLiteral("permission denied on %1: %2").arg(device, systemText);
#else
        return PortAccess::advice(device, PortAccess::factsOf(device));
#endif
    case portio::ErrorKind::Busy:
        return busy(device, systemText);
    case portio::ErrorKind::NotASerialPort:
#ifdef Q_OS_WIN
        return QStringLiteral("%1 is not a serial port: %2").arg(device, systemText);
#else
        return QStringLiteral("%1; name the serial device (%2 lists them)")
            .arg(DeviceNode::notSerialText(device, DeviceNode::kindOf(device)), ListPorts);
#endif
    case portio::ErrorKind::UnsupportedSettings:
        return QStringLiteral("%1 refused the line settings: %2").arg(device, systemText);
    // No error was recorded, so there is no system text or code to add.
    case portio::ErrorKind::None:
        return QStringLiteral("%1 cannot be opened").arg(device);
    // These have no advice of their own and get the system's text with the error code.
    case portio::ErrorKind::DeviceGone:
    case portio::ErrorKind::Other:
        break;
    }
    return QStringLiteral("%1: %2 (%3)").arg(device, systemText).arg(failure.code);
}
