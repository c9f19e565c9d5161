/*
 * Classifies a path by what the file system and, on Linux, the device numbers say about it,
 * without opening the device itself. kindOf() yields the kind, maySerial() decides whether that
 * kind may be used as a port, and notSerialText() words a refusal. Separately, holders() searches
 * /proc for other processes that have the same device open. An empty list is no proof that the
 * device is free, since unreadable processes and other systems give one too.
 */
#include "ports/DeviceNode.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/major.h>
#include <sys/sysmacros.h>
#endif

namespace DeviceNode {

namespace {

#ifdef Q_OS_LINUX
// The fixed number ranges are tested before sysfs, because a pseudo-terminal has no entry there
// and would otherwise end as Unknown.
Kind terminalKind(dev_t device)
{
    const unsigned major = ::major(device);
    const unsigned minor = ::minor(device);
    // Major 5, minors 0 to 2: /dev/tty, /dev/console and /dev/ptmx.
    if (major == TTYAUX_MAJOR && minor <= 2)
        return Kind::StandIn;
    if (major >= UNIX98_PTY_SLAVE_MAJOR && major < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT)
        return Kind::PseudoTerminal; // devpts slaves have no entry in sysfs
    // Major 4 is shared: minors from 64 up are serial ports such as ttyS0, so they go on to the
    // sysfs test.
    if (major == TTY_MAJOR && minor < 64)
        return Kind::VirtualConsole;
    const QString node = QStringLiteral("/sys/dev/char/%1:%2").arg(major).arg(minor);
    // The entry is a symbolic link to the device's class or bus, so its resolved target's last
    // part names the subsystem.
    const QFileInfo subsystem(node + QStringLiteral("/subsystem"));
    if (!subsystem.exists())
        return Kind::Unknown;
    return QFileInfo(subsystem.canonicalFilePath()).fileName() == QStringLiteral("tty") ? Kind::Terminal
                                                                                       : Kind::NotATerminal;
}
#endif

} // namespace

Kind kindOf(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return Kind::Missing;
    if (info.isDir())
        return Kind::Folder;
    if (info.isFile())
        return Kind::File;
#ifdef Q_OS_WIN
    return Kind::Unknown;
#else
    struct stat node {};
    // The node can vanish after the exists() test above, as when an adapter is unplugged.
    if (::stat(QFile::encodeName(path).constData(), &node) != 0)
        return Kind::Unknown;
    if (!S_ISCHR(node.st_mode))
        return Kind::NotADevice;
#ifdef Q_OS_LINUX
    return terminalKind(node.st_rdev);
#else
    return Kind::Unknown;
#endif
#endif
}

bool maySerial(Kind kind)
{
    // Unknown is let through, so a system that can't tell the kinds apart doesn't refuse a real
    // port.
    return kind == Kind::PseudoTerminal || kind == Kind::Terminal || kind == Kind::Unknown;
}

QString notSerialText(const QString& path, Kind kind)
{
    switch (kind) {
    case Kind::File:
        return QStringLiteral("%1 is a file, not a serial port").arg(path);
    case Kind::Folder:
        return QStringLiteral("%1 is a folder, not a serial port").arg(path);
    case Kind::NotADevice:
        return QStringLiteral("%1 is not a device, so no serial port").arg(path);
    case Kind::NotATerminal:
        return QStringLiteral("%1 is a device but not a terminal, so no serial port").arg(path);
    case Kind::StandIn:
        return QStringLiteral("%1 stands for another terminal (your own, the console or a new one), not a serial port")
            .arg(path);
    case Kind::VirtualConsole:
        return QStringLiteral("%1 is a virtual console, not a serial port").arg(path);
    case Kind::PseudoTerminal:
        return QStringLiteral("%1 is the terminal of a running session, not a free serial line").arg(path);
    case Kind::Terminal:
        return QStringLiteral("%1 is a terminal without a serial line, or a running session's terminal").arg(path);
    // Listed rather than left to a default, so the compiler can warn when a new kind has no text.
    case Kind::Missing:
    case Kind::Unknown:
        break;
    }
    return QStringLiteral("%1 is not a serial port").arg(path);
}

QStringList holders(const QString& path)
{
    QStringList found;
#ifdef Q_OS_LINUX
    struct stat target {};
    // st_rdev identifies a device only for device nodes, so anything else has no holders to look
    // for.
    if (::stat(QFile::encodeName(path).constData(), &target) != 0 || !S_ISCHR(target.st_mode))
        return found;
    const QString self = QString::number(QCoreApplication::applicationPid());
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : processes) {
        // Numeric names in /proc are processes; our own is skipped so that a port we have open
        // isn't reported as taken.
        if (!pid.front().isDigit() || pid == self)
            continue;
        const QString fdFolder = QStringLiteral("/proc/%1/fd").arg(pid);
        // Another user's descriptors are hidden unless we are root.
        for (const QString& fd : QDir(fdFolder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            struct stat opened {};
            const QByteArray link = QFile::encodeName(fdFolder + QLatin1Char('/') + fd);
            // stat() follows the descriptor's link to the open file, and comparing device numbers
            // finds a holder that opened the port under another name.
            if (::stat(link.constData(), &opened) == 0 && S_ISCHR(opened.st_mode) && opened.st_rdev == target.st_rdev) {
                QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
                const QString name = comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed())
                                                                    : QStringLiteral("a process");
                found.append(QStringLiteral("%1 (pid %2)").arg(name, pid));
                // One entry per process, however many descriptors it has on the device.
                break;
            }
        }
    }
#else
    Q_UNUSED(path);
#endif
    return found;
}

} // namespace DeviceNode
