#include "ports/UsbHardwareId.h"

namespace UsbHardwareId {

namespace {

// "VID_0403", "MI_01": a key and exactly `digits` hex digits.
bool hexField(const QString& field, QLatin1String key, int digits, quint16& value)
{
    if (field.size() != key.size() + digits || !field.startsWith(key, Qt::CaseInsensitive))
        return false;
    quint16 number = 0;
    for (const QChar digit : field.mid(key.size())) {
        const int nibble = QStringLiteral("0123456789abcdef").indexOf(digit.toLower());
        if (nibble < 0)
            return false;
        number = static_cast<quint16>(number * 16 + nibble);
    }
    value = number;
    return true;
}

// Windows makes up an instance ID with '&' in it for a device without a
// usable serial number ("5&1A2B3C4D&0&2").
bool madeUp(const QString& instance)
{
    return instance.isEmpty() || instance.contains(QLatin1Char('&'));
}

} // namespace

Identity parse(const QString& id)
{
    Identity identity;
    const QStringList parts = id.split(QLatin1Char('\\'));
    if (parts.size() < 2)
        return identity;
    const QString enumerator = parts[0].toUpper();
    const QString instance = parts.size() > 2 ? parts[2] : QString();
    bool vendorFound = false;
    bool productFound = false;
    if (enumerator == QLatin1String("USB")) {
        for (const QString& field : parts[1].split(QLatin1Char('&'))) {
            quint16 number = 0;
            if (hexField(field, QLatin1String("VID_"), 4, identity.vendor))
                vendorFound = true;
            else if (hexField(field, QLatin1String("PID_"), 4, identity.product))
                productFound = true;
            else if (hexField(field, QLatin1String("MI_"), 2, number))
                identity.interfaceNumber = number;
        }
        // A function of a composite device carries an ID its parent made.
        if (identity.interfaceNumber < 0 && !madeUp(instance))
            identity.serialNumber = instance;
    } else if (enumerator == QLatin1String("FTDIBUS")) {
        // FTDI's own bus: the chip's serial number with the letter of its
        // channel (A, B, ...) behind it, in the middle part.
        const QStringList fields = parts[1].split(QLatin1Char('+'));
        vendorFound = !fields.isEmpty() && hexField(fields[0], QLatin1String("VID_"), 4, identity.vendor);
        productFound = fields.size() > 1 && hexField(fields[1], QLatin1String("PID_"), 4, identity.product);
        if (fields.size() > 2 && fields[2].size() > 1 && !madeUp(fields[2]) && fields[2].back().isLetter())
            identity.serialNumber = fields[2].chopped(1);
    }
    identity.usb = vendorFound && productFound;
    if (!identity.usb)
        return Identity{};
    return identity;
}

Identity identityOf(const QStringList& chain)
{
    Identity found;
    for (const QString& id : chain) {
        const Identity identity = parse(id);
        if (!identity.usb)
            continue;
        if (!found.usb) {
            found = identity;
        } else if (identity.vendor != found.vendor || identity.product != found.product) {
            // A hub or another device above it: not the adapter's identity.
            break;
        }
        if (found.serialNumber.isEmpty())
            found.serialNumber = identity.serialNumber;
        if (!found.serialNumber.isEmpty())
            break;
    }
    return found;
}

QString vendorProduct(const Identity& identity)
{
    if (!identity.usb)
        return QString();
    return QStringLiteral("%1:%2")
        .arg(identity.vendor, 4, 16, QLatin1Char('0'))
        .arg(identity.product, 4, 16, QLatin1Char('0'));
}

} // namespace UsbHardwareId
