#include "PtyLink.h"

#include "PosixPortNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool portIsTaken(int port)
{
    const QString link = QString::fromStdString(portio::portsFolder()) + QStringLiteral("/com%1").arg(port);
    return QFileInfo(link).isSymLink() || QFileInfo::exists(link)
           || QFileInfo::exists(QStringLiteral("/dev/ttyS%1").arg(port - 1));
}

} // namespace

PtyLink::~PtyLink()
{
    close();
}

bool PtyLink::open(int port, QString* error)
{
    if (port == 0) {
        for (int candidate = 1; candidate <= 256 && port == 0; ++candidate)
            if (!portIsTaken(candidate))
                port = candidate;
        if (port == 0) {
            *error = QStringLiteral("every COM number from 1 to 256 is taken");
            return false;
        }
    } else if (portIsTaken(port)) {
        *error = QStringLiteral("COM%1 is already a link or a device; choose another number").arg(port);
        return false;
    }

    char name[256] = {};
    if (::openpty(&masterFd, &slaveFd, name, nullptr, nullptr) != 0) {
        *error = QStringLiteral("cannot open a pseudo-terminal");
        return false;
    }
    termios tio {};
    ::tcgetattr(slaveFd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slaveFd, TCSANOW, &tio);
    ::fcntl(masterFd, F_SETFL, ::fcntl(masterFd, F_GETFL) | O_NONBLOCK);
    ::fcntl(masterFd, F_SETFD, FD_CLOEXEC);
    ::fcntl(slaveFd, F_SETFD, FD_CLOEXEC);
    slave = QString::fromLocal8Bit(name);

    const QString folder = QString::fromStdString(portio::portsFolder());
    QDir().mkpath(folder);
    const QString wanted = folder + QStringLiteral("/com%1").arg(port);
    if (!QFile::link(slave, wanted)) {
        *error = QStringLiteral("cannot create the link %1").arg(wanted);
        close();
        return false;
    }
    link = wanted;
    comNumber = port;
    return true;
}

void PtyLink::close()
{
    // Remove only our own link, in case someone replaced it meanwhile.
    if (!link.isEmpty() && QFileInfo(link).symLinkTarget() == slave)
        QFile::remove(link);
    link.clear();
    if (slaveFd >= 0)
        ::close(slaveFd);
    if (masterFd >= 0)
        ::close(masterFd);
    slaveFd = masterFd = -1;
}
