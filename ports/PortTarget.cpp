/*
 * Reads a port's name from the command line into a PortTarget, ties a USB identity to a listed
 * port, and finds names that lead to one device. parse settles COM numbers and paths at once but
 * leaves an identity without number or path. resolve fills those in from a listing, so it has to
 * run before namedOnce can compare such a target by device.
 */
#include "ports/PortTarget.h"

#include "Muldrv32.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#ifndef Q_OS_WIN
#include "ports/PosixPortNames.h"
#endif

std::optional<PortTarget> PortTarget::parse(const QString& text, QString* error)
{
    if (UsbIdentity::isWrittenAsOne(text)) {
        std::optional<UsbIdentity> identity = UsbIdentity::parse(text, error);
        if (!identity)
            return std::nullopt;
        return PortTarget{text, 0, QString(), identity};
    }
    // Takes "3", "COM3" and the Windows device form \\.\COM3, in either case of letters.
    static const QRegularExpression comNumber(QStringLiteral("^(?:COM|\\\\\\\\\\.\\\\COM)?(\\d+)$"),
                                              QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch match = comNumber.match(text); match.hasMatch()) {
        // Digits too many for an int make toInt return 0, which the range test refuses like COM0.
        const int number = match.captured(1).toInt();
        if (number < 1 || number > MaxPortNumber) {
            *error = QStringLiteral("%1: COM numbers run from 1 to %2").arg(text).arg(MaxPortNumber);
            return std::nullopt;
        }
        // The shown name is written anew from the number, so "3", "com3" and "COM03" all become
        // COM3 and namedOnce sees them as equal.
        PortTarget target{QStringLiteral("COM%1").arg(number), number, QString(), std::nullopt};
#ifndef Q_OS_WIN
        target.devicePath = QString::fromStdString(portio::devicePath(number));
#endif
        return target;
    }
#ifdef Q_OS_WIN
    *error = QStringLiteral("%1: name a port by its COM number, such as 3 or COM3").arg(text);
    return std::nullopt;
#else
    // What begins as a COM name is a mistyped number, not a device path.
    if (text.startsWith(QStringLiteral("COM"), Qt::CaseInsensitive)
        || text.startsWith(QStringLiteral("\\\\.\\COM"), Qt::CaseInsensitive)) {
        *error = QStringLiteral("%1: a COM port is named by its number, such as 3 or COM3").arg(text);
        return std::nullopt;
    }
    if (text.isEmpty()) {
        *error = QStringLiteral("an empty port name");
        return std::nullopt;
    }
    return PortTarget{text, 0, text, std::nullopt};
#endif
}

bool PortTarget::resolve(const QList<PortListing::Entry>& entries, QString* error)
{
    if (!identity)
        return true;
    const QList<PortListing::Entry> found = identity->matching(entries);
    if (found.size() > 1) {
        QStringList devices;
        for (const PortListing::Entry& entry : found)
            devices.append(entry.device);
        *error = QStringLiteral("%1 matches %2 ports (%3): name one, by its serial number as well")
                     .arg(shown)
                     .arg(found.size())
                     .arg(devices.join(QStringLiteral(", ")));
        return false;
    }
    if (found.isEmpty()) {
        // A target may be resolved more than once; clearing both keeps a port found earlier from
        // being opened after its adapter is gone.
        number = 0;
        devicePath.clear();
        return true;
    }
    const PortListing::Entry& entry = found.first();
#ifdef Q_OS_WIN
    // Windows names its ports by COM number alone.
    number = entry.comNumbers.value(0);
#else
    // The port is reached by its path, even if the listing also gives it COM numbers.
    number = 0;
    devicePath = entry.device;
#endif
    return true;
}

bool PortTarget::namedOnce(const QList<PortTarget>& earlier, const PortTarget& target, QString* error)
{
    // Empty when the target has no path or the device does not exist. Then only the shown names
    // are compared, or two missing devices would pass for the same one.
    const QString device = QFileInfo(target.devicePath).canonicalFilePath();
    for (const PortTarget& port : earlier) {
        if (port.shown == target.shown) {
            *error = QStringLiteral("%1 is named twice").arg(target.shown);
            return false;
        }
        if (!device.isEmpty() && QFileInfo(port.devicePath).canonicalFilePath() == device) {
            // The device is added only if neither name is already its canonical path: COM2 and
            // /dev/ttyUSB0 need no third name, while COM2 and a by-id link get ", /dev/ttyUSB0"
            // behind them.
            const bool spelt = device == port.shown || device == target.shown;
            *error = QStringLiteral("%1 and %2 name the same device%3; name it once")
                         .arg(port.shown, target.shown, spelt ? QString() : QStringLiteral(", ") + device);
            return false;
        }
    }
    return true;
}
