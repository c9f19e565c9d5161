/*
 * Lists the serial ports with their COM numbers and USB details, and makes or removes the links
 * that give COM numbers to devices. On Windows the rows come from Win32Ports and the number from
 * the port's name. Elsewhere they come from Qt, with sysfs filling in missing USB details, and the
 * numbers from the comN links or the ttyS fallback. map and unmap change only those links, so a
 * later call of entries sees the result; they return 0 when done, 1 on failure and 2 on Windows.
 */
#include "ports/PortListing.h"

#include "Muldrv32.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#ifdef Q_OS_WIN
#include "ports/Win32Ports.h"
#else
#include "ports/DeviceNode.h"
#include "ports/PosixPortNames.h"
#include <QSerialPortInfo>
#endif

namespace PortListing {

namespace {

// The COM numbers that the window's port box offers.
constexpr int WindowPorts = 9;

using Row = Entry;

#ifndef Q_OS_WIN

QString sysfsText(const QDir& folder, const QString& name)
{
    QFile file(folder.filePath(name));
    // A missing or unreadable attribute reads as empty, which the caller takes as not present.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// Where udev keeps no record of the device (no udev daemon: a container,
// a rescue system, an initramfs), Qt tells nothing of its USB side; the
// kernel's own attributes of the USB device above the tty tell the same.
void fillFromSysfs(Row& row)
{
    // The entry under /sys/class/tty is reached through links; the canonical path is the real
    // place in the device tree, where going up leads to the parent device and not back to the
    // class folder.
    QDir folder(QFileInfo(QStringLiteral("/sys/class/tty/%1/device").arg(QFileInfo(row.device).fileName())).canonicalFilePath());
    for (int up = 0; up < 4 && !folder.isRoot() && folder.exists(); ++up, folder.cdUp()) {
        const QString vendor = sysfsText(folder, QStringLiteral("idVendor"));
        const QString product = sysfsText(folder, QStringLiteral("idProduct"));
        // Only the folder of the USB device itself has both IDs; the tty's own folder and the
        // interface's do not, so the search goes on one level up, for at most four folders.
        if (vendor.isEmpty() || product.isEmpty())
            continue;
        row.usb = QStringLiteral("%1:%2").arg(vendor, product).toLower();
        // What Qt already told is kept; only the gaps are filled.
        if (row.manufacturer.isEmpty())
            row.manufacturer = sysfsText(folder, QStringLiteral("manufacturer"));
        if (row.product.isEmpty())
            row.product = sysfsText(folder, QStringLiteral("product"));
        if (row.serialNumber.isEmpty())
            row.serialNumber = sysfsText(folder, QStringLiteral("serial"));
        return;
    }
}

Row rowOf(const QSerialPortInfo& info)
{
    Row row;
    row.device = info.systemLocation();
    // Width 4 with zero padding keeps the form fixed: vendor 0x403 and product 0x6001 give
    // "0403:6001".
    if (info.hasVendorIdentifier() && info.hasProductIdentifier())
        row.usb = QStringLiteral("%1:%2").arg(info.vendorIdentifier(), 4, 16, QChar('0')).arg(info.productIdentifier(), 4, 16, QChar('0'));
    row.manufacturer = info.manufacturer();
    row.product = info.description();
    row.serialNumber = info.serialNumber();
    if (row.usb.isEmpty())
        fillFromSysfs(row);
    return row;
}

const QString ByIdFolder = QStringLiteral("/dev/serial/by-id");

QString portsFolder()
{
    return QString::fromStdString(portio::portsFolder());
}

QString linkPath(int number)
{
    return QString::fromStdString(portio::portLink(number));
}

// The stable name of a device, by the canonical path it resolves to.
QString byIdName(const QString& device)
{
    // The canonical path is empty for a device that does not exist, and also for a link that leads
    // nowhere. Without the isEmpty test below, a missing device would match the first dead link.
    const QString canonical = QFileInfo(device).canonicalFilePath();
    const QFileInfoList links = QDir(ByIdFolder).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& link : links)
        if (!canonical.isEmpty() && link.canonicalFilePath() == canonical)
            return link.absoluteFilePath();
    return QString();
}

// The links comN of the ports folder, by number.
QMap<int, QFileInfo> portLinks()
{
    static const QRegularExpression name(QStringLiteral("^com(\\d+)$"));
    QMap<int, QFileInfo> links;
    // QDir::System is needed here: without it QDir leaves out links to device nodes and links
    // whose target is gone.
    const QFileInfoList entries = QDir(portsFolder()).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QRegularExpressionMatch match = name.match(entry.fileName());
        if (match.hasMatch() && entry.isSymLink())
            links.insert(match.captured(1).toInt(), entry);
    }
    return links;
}

#endif

} // namespace

// On POSIX systems this works in two passes over the comN links: each listed port takes the links
// that lead to it out of the map, and whatever remains becomes a row of its own with a note. The
// rows are then sorted by their lowest COM number.
QList<Entry> entries()
{
    QList<Row> rows;
#ifdef Q_OS_WIN
    static const QRegularExpression comName(QStringLiteral("^COM(\\d+)$"), QRegularExpression::CaseInsensitiveOption);
    for (const Win32Ports::Port& port : Win32Ports::list()) {
        Row row;
        row.device = port.name;
        // A port whose name is not COM and a number stays in the list, with no COM number.
        if (const QRegularExpressionMatch match = comName.match(port.name); match.hasMatch())
            row.comNumbers.append(match.captured(1).toInt());
        row.friendlyName = port.friendlyName;
        row.usb = UsbHardwareId::vendorProduct(port.identity);
        row.manufacturer = port.manufacturer;
        row.product = port.busDescription;
        row.serialNumber = port.identity.serialNumber;
        // Without device information the device map is all there is: a
        // virtual port driver's, or Wine's for its mapped ports.
        if (port.friendlyName.isEmpty() && !port.mapEntry.isEmpty())
            row.note = QStringLiteral("(%1 in the system's device map)").arg(port.mapEntry);
        rows.append(row);
    }
#else
    QMap<int, QFileInfo> links = portLinks();
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        Row row = rowOf(info);
        row.byId = byIdName(row.device);
        const QString canonical = QFileInfo(row.device).canonicalFilePath();
        // Several links may lead to one device, so the loop does not stop at the first. erase
        // returns the next link, so the iterator is advanced only where nothing was erased.
        for (auto link = links.begin(); link != links.end();) {
            if (link.value().canonicalFilePath() == canonical) {
                row.comNumbers.append(link.key());
                link = links.erase(link);
            } else {
                ++link;
            }
        }
        // Without a link of its number, COMn falls back to a serial node.
        const int number = portio::portOfFallbackNode(row.device.toStdString());
        // For /dev/ttyS2 the number is 3, added only if there is no link com3. A dead link counts
        // as a link too, because portio::devicePath also prefers it to the fallback; for a device
        // that is no fallback node the number is 0.
        if (number >= 1 && number <= MaxPortNumber && !QFileInfo(linkPath(number)).isSymLink())
            row.comNumbers.append(number);
        // The fallback number was added last: links 5 and 7 with fallback 1 stand as 5, 7, 1. The
        // order of the rows below relies on the first being the lowest.
        std::sort(row.comNumbers.begin(), row.comNumbers.end());
        rows.append(row);
    }
    // Links to what the system does not list as a serial port: a
    // pseudo-terminal, or a device that is gone.
    for (auto link = links.cbegin(); link != links.cend(); ++link) {
        Row row;
        row.comNumbers.append(link.key());
        row.device = link.value().symLinkTarget();
        // exists() follows the link, so it is false when the target is gone although the link
        // itself is there.
        row.note = link.value().exists() ? QStringLiteral("(not listed as a serial port by the system)")
                                         : QStringLiteral("(missing: the link points to nothing)");
        rows.append(row);
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        // A port without a COM number counts as one past the highest valid number, which puts it
        // behind the valid ones; equal numbers are ordered by device path.
        const int first = a.comNumbers.isEmpty() ? MaxPortNumber + 1 : a.comNumbers.first();
        const int second = b.comNumbers.isEmpty() ? MaxPortNumber + 1 : b.comNumbers.first();
        return first != second ? first < second : a.device < b.device;
    });
#endif
    return rows;
}

// Checks the device before touching the folder, so that a refused device leaves an existing link
// as it was. An earlier link of the same number is replaced and its old target reported, but a
// real file or folder of that name is never removed.
int map(int number, const QString& device, std::FILE* out)
{
#ifdef Q_OS_WIN
    Q_UNUSED(number);
    Q_UNUSED(device);
    std::fprintf(out, "qumo-upload: --map is for Linux; on Windows the system gives the COM numbers\n");
    return 2;
#else
    // Told from the node: opening a serial device to try it could reset a board.
    const DeviceNode::Kind kind = DeviceNode::kindOf(device);
    if (kind == DeviceNode::Kind::Missing) {
        std::fprintf(stderr, "qumo-upload: %s: no such device\n", qPrintable(device));
        return 1;
    }
    // Refused as -p would refuse it (a session's terminal too), before a
    // link leads there.
    const bool refused =
        portio::refusalBeforeOpen(QFile::encodeName(device).toStdString()).kind != portio::ErrorKind::None;
    if (!DeviceNode::maySerial(kind) || refused) {
        std::fprintf(stderr, "qumo-upload: %s; map a serial device (qumo-upload --list-ports lists them)\n",
                     qPrintable(DeviceNode::notSerialText(device, kind)));
        return 1;
    }
    // The by-id name still leads to the same adapter when the kernel numbers it differently after
    // replugging. Without one the path is made absolute, since a relative target would be looked
    // up from the ports folder.
    QString target = byIdName(device);
    if (target.isEmpty())
        target = QFileInfo(device).absoluteFilePath();
    const QString link = linkPath(number);
    if (!QDir().mkpath(portsFolder())) {
        std::fprintf(stderr, "qumo-upload: cannot make the ports folder %s\n", qPrintable(portsFolder()));
        return 1;
    }
    const QFileInfo previous(link);
    // The link test comes first because exists() is false for a dead link, which must be removed
    // as well: QFile::link does not overwrite.
    if (previous.isSymLink()) {
        std::fprintf(out, "COM%d pointed to %s\n", number, qPrintable(previous.symLinkTarget()));
        QFile::remove(link);
    } else if (previous.exists()) {
        std::fprintf(stderr, "qumo-upload: %s exists and is no link; left alone\n", qPrintable(link));
        return 1;
    }
    if (!QFile::link(target, link)) {
        std::fprintf(stderr, "qumo-upload: cannot make the link %s\n", qPrintable(link));
        return 1;
    }
    std::fprintf(out, "COM%d is now %s (link %s)\n", number, qPrintable(target), qPrintable(link));
    if (number > WindowPorts)
        std::fprintf(out, "qumo-upload reaches it as COM%d; the window offers COM1 to COM%d only\n", number, WindowPorts);
    return 0;
#endif
}

int unmap(int number, std::FILE* out)
{
#ifdef Q_OS_WIN
    Q_UNUSED(number);
    std::fprintf(out, "qumo-upload: --unmap is for Linux; on Windows the system gives the COM numbers\n");
    return 2;
#else
    const QString link = linkPath(number);
    // True for a dead link too, so the mapping of an unplugged adapter can be removed; a plain
    // file of that name is not touched.
    if (!QFileInfo(link).isSymLink()) {
        std::fprintf(stderr, "qumo-upload: COM%d has no link in %s\n", number, qPrintable(portsFolder()));
        return 1;
    }
    // Read before the removal, as afterwards there is no link left to tell its target.
    const QString target = QFileInfo(link).symLinkTarget();
    if (!QFile::remove(link)) {
        std::fprintf(stderr, "qumo-upload: cannot remove %s\n", qPrintable(link));
        return 1;
    }
    std::fprintf(out, "COM%d no longer points to %s\n", number, qPrintable(target));
    return 0;
#endif
}

} // namespace PortListing
