/*
 * Plays the device end of a serial line on a pseudo-terminal whose master side stays here, while a
 * link named for the COM number leads to the slave side. Reads gather bytes in poll loops under a
 * deadline and return what they have when it passes, so callers must check the length. Once vanish
 * has run, reads return nothing.
 */
#include "PtyDevice.h"

#include "ports/PosixPortNames.h"
#include "PseudoTerminal.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <poll.h>
#include <unistd.h>

TemporaryPortsFolder::TemporaryPortsFolder()
{
    // An unset variable and an empty one both read back as empty bytes; the flag tells the
    // destructor which to restore.
    hadPrevious = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    QDir().mkpath(path());
}

TemporaryPortsFolder::~TemporaryPortsFolder()
{
    if (hadPrevious)
        qputenv("XDG_CONFIG_HOME", previous);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

QString TemporaryPortsFolder::path() const
{
    return QString::fromStdString(portio::portsFolder());
}

PtyDevice::PtyDevice(int comNumber)
{
    const std::optional<PseudoTerminal> terminal = openRawPseudoTerminal();
    if (!terminal)
        return;
    ::close(terminal->slave);
    masterFd = terminal->master;
    slave = terminal->slavePath;
    link = QString::fromStdString(portio::portLink(comNumber));
    // QFile::link does not replace an existing name, so a leftover link has to go first.
    QFile::remove(link);
    QFile::link(slave, link);
}

PtyDevice::~PtyDevice()
{
    vanish();
}

QByteArray PtyDevice::readAll(int quietMs, int totalMs)
{
    QByteArray got;
    QDeadlineTimer total(totalMs);
    // At least one look, so that readAll(0, 0) takes what is waiting now.
    while (masterFd >= 0) {
        pollfd ready{masterFd, POLLIN, 0};
        const int wait = static_cast<int>(std::min<qint64>(quietMs, total.remainingTime()));
        if (::poll(&ready, 1, wait) <= 0 || !(ready.revents & POLLIN))
            break;
        char buffer[4096];
        const ssize_t n = ::read(masterFd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, n);
        if (total.hasExpired())
            break;
    }
    return got;
}

QByteArray PtyDevice::readExactly(int count, int timeoutMs)
{
    QByteArray got;
    QDeadlineTimer deadline(timeoutMs);
    while (masterFd >= 0 && got.size() < count && !deadline.hasExpired()) {
        pollfd ready{masterFd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(deadline.remainingTime())) <= 0)
            break;
        char buffer[4096];
        // With count 10 and 7 bytes held, at most 3 are read; later bytes stay queued for the next
        // call.
        const ssize_t n = ::read(masterFd, buffer, std::min<qsizetype>(sizeof buffer, count - got.size()));
        if (n < 0 && errno == EAGAIN)
            continue;
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

QByteArray PtyDevice::readFromHost(int count, int timeoutMs)
{
    QByteArray got;
    QDeadlineTimer deadline(timeoutMs);
    while (got.size() < count && !deadline.hasExpired()) {
        got += readExactly(count - int(got.size()), 100);
        // While the slave side is closed, readExactly can come back at once with nothing; the
        // pause keeps this loop from spinning.
        if (got.size() < count)
            QThread::msleep(5);
    }
    return got;
}

bool PtyDevice::write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (masterFd >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(masterFd, bytes.constData() + done, bytes.size() - done);
        if (n < 0 && errno == EAGAIN) {
            pollfd ready{masterFd, POLLOUT, 0};
            ::poll(&ready, 1, 100);
            continue;
        }
        if (n <= 0)
            return false;
        done += n;
    }
    return done == bytes.size();
}

void PtyDevice::vanish()
{
    if (masterFd >= 0)
        ::close(masterFd);
    // Resetting the descriptor and the link keeps a second call, such as the destructor's, from
    // closing a reused descriptor number or removing a later device's link.
    masterFd = -1;
    if (!link.isEmpty())
        QFile::remove(link);
    link.clear();
}
