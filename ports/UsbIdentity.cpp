/*
 * Turns a written identity into a vendor:product and serial pair, then picks the port entries that
 * fit it. parse() builds the pair, matches() tests one entry against it, and matching() runs that
 * test over a list in its order. An empty field accepts anything, so parse() refuses text that
 * would leave both empty.
 */
#include "ports/UsbIdentity.h"

#include <QRegularExpression>

namespace {

const QString UsbPrefix = QStringLiteral("usb:");
const QString SerialPrefix = QStringLiteral("serial:");

} // namespace

bool UsbIdentity::isWrittenAsOne(const QString& text)
{
    return text.startsWith(UsbPrefix, Qt::CaseInsensitive) || text.startsWith(SerialPrefix, Qt::CaseInsensitive);
}

std::optional<UsbIdentity> UsbIdentity::parse(const QString& text, QString* error)
{
    UsbIdentity identity;
    if (text.startsWith(SerialPrefix, Qt::CaseInsensitive)) {
        identity.serialNumber = text.mid(SerialPrefix.size());
    } else {
        // The last group takes the rest of the text, colons included, so a serial number may hold
        // them itself.
        static const QRegularExpression form(QStringLiteral("^usb:([0-9a-f]{4}):([0-9a-f]{4})(?::(.+))?$"),
                                             QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = form.match(text);
        if (!match.hasMatch()) {
            *error = QStringLiteral("%1: a USB identity reads usb:VENDOR:PRODUCT (four hex digits each, as lsusb shows "
                                    "them), optionally followed by :SERIAL, or serial:SERIAL")
                         .arg(text);
            return std::nullopt;
        }
        // "USB:0403:600A" gives "0403:600a"; without a third part, captured(3) is empty and any
        // serial number fits.
        identity.usb = QStringLiteral("%1:%2").arg(match.captured(1), match.captured(2)).toLower();
        identity.serialNumber = match.captured(3);
    }
    // Only a bare "serial:" gets here with both empty, as the usb form always fills in its
    // numbers.
    if (identity.usb.isEmpty() && identity.serialNumber.isEmpty()) {
        *error = QStringLiteral("%1: name the serial number after serial:").arg(text);
        return std::nullopt;
    }
    return identity;
}

bool UsbIdentity::matches(const PortListing::Entry& entry) const
{
    if (!usb.isEmpty() && entry.usb.compare(usb, Qt::CaseInsensitive) != 0)
        return false;
    return serialNumber.isEmpty() || entry.serialNumber.compare(serialNumber, Qt::CaseInsensitive) == 0;
}

QList<PortListing::Entry> UsbIdentity::matching(const QList<PortListing::Entry>& entries) const
{
    QList<PortListing::Entry> found;
    for (const PortListing::Entry& entry : entries)
        if (matches(entry))
            found.append(entry);
    return found;
}
