/*
 * Puts a terminal's descriptor in masterFd, either from a new pseudo-terminal that is linked under
 * a COM number or from an existing terminal made raw. open() settles the port number before it
 * creates anything, so a refusal at that stage changes no field. close() undoes either way of
 * opening from the fields alone, and the destructor runs it too.
 */
#include "PtyLink.h"

#include "ports/PosixPortNames.h"
#include "PseudoTerminal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The numbers that the window's port box reaches.
constexpr int LowestPickedPort = 1;
constexpr int HighestPickedPort = 9;

QString linkOf(int port)
{
    return QString::fromStdString(portio::portLink(port));
}

bool hasLink(int port)
{
    // exists() follows a link and is false when the target is gone, so isSymLink() is what keeps a
    // number with a dangling link counted as taken.
    const QFileInfo link(linkOf(port));
    return link.isSymLink() || link.exists();
}

// The serial node that COM<port> names while it has no link, in deviceFolder.
QString nodeOf(int port, const QString& deviceFolder)
{
    return deviceFolder + u'/' + QFileInfo(QString::fromStdString(portio::devicePath(port))).fileName();
}

int pickPort(const QString& deviceFolder)
{
    for (int port = LowestPickedPort; port <= HighestPickedPort; ++port)
        if (!hasLink(port) && !QFileInfo::exists(nodeOf(port, deviceFolder)))
            return port;
    // Every number without a link has a serial node, so the lowest of them is taken and its node
    // gets shadowed.
    for (int port = LowestPickedPort; port <= HighestPickedPort; ++port)
        if (!hasLink(port))
            return port;
    return 0;
}

} // namespace

PtyLink::~PtyLink()
{
    close();
}

bool PtyLink::open(int port, const QString& deviceFolder, QString* error)
{
    if (port == 0) {
        port = pickPort(deviceFolder);
        if (port == 0) {
            *error = QStringLiteral("COM%1 to COM%2 all have links in %3; remove one, or name a port with --port")
                         .arg(LowestPickedPort).arg(HighestPickedPort).arg(QString::fromStdString(portio::portsFolder()));
            return false;
        }
    } else if (hasLink(port)) {
        *error = QStringLiteral("COM%1 already has the link %2; choose another number").arg(port).arg(linkOf(port));
        return false;
    }
    // Worked out before the link is made, because nodeOf() is about the number while it has no
    // link.
    const QString node = nodeOf(port, deviceFolder);

    const std::optional<PseudoTerminal> terminal = openRawPseudoTerminal();
    if (!terminal) {
        *error = QStringLiteral("cannot open a pseudo-terminal");
        return false;
    }
    // From here on the fields hold both descriptors, so the failure path below can release them
    // through close().
    masterFd = terminal->master;
    slaveFd = terminal->slave;
    slave = terminal->slavePath;

    QDir().mkpath(QString::fromStdString(portio::portsFolder()));
    // QFile::link refuses to replace anything, so a link made meanwhile stays.
    if (!QFile::link(slave, linkOf(port))) {
        *error = QStringLiteral("cannot create the link %1").arg(linkOf(port));
        close();
        return false;
    }
    link = linkOf(port);
    comNumber = port;
    shadowed = QFileInfo::exists(node) ? node : QString();
    return true;
}

bool PtyLink::attach(const QString& terminalPath, QString* error)
{
    // O_NOCTTY keeps this terminal from becoming the process's controlling terminal, and
    // O_NONBLOCK lets later reads and writes return instead of waiting.
    const int fd = ::open(QFile::encodeName(terminalPath).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio {};
    if (fd < 0 || ::tcgetattr(fd, &tio) != 0) {
        *error = QStringLiteral("cannot open the terminal %1: %2").arg(terminalPath, QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // A terminal's line discipline would turn the device's CR into LF and
    // echo the host's bytes back to it.
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    // link stays empty on a fresh object, which is how close() knows that there is no link to
    // remove.
    masterFd = fd;
    slave = terminalPath;
    return true;
}

void PtyLink::close()
{
    // Remove only our own link, in case someone replaced it meanwhile.
    if (!link.isEmpty() && QFileInfo(link).symLinkTarget() == slave)
        QFile::remove(link);
    link.clear();
    shadowed.clear();
    if (slaveFd >= 0)
        ::close(slaveFd);
    if (masterFd >= 0)
        ::close(masterFd);
    // With the descriptors at -1 and the link cleared, a second call does nothing, such as the
    // destructor's after an explicit close().
    slaveFd = masterFd = -1;
}
