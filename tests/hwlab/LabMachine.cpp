/*
 * Runs one QEMU process and talks to it over two channels: the guest's serial console through the
 * process's standard streams, and QMP through a Unix socket. boot() has to succeed before commands
 * or events are used. Console bytes go both into a full log and into a pending buffer, which
 * start() clears and finish() consumes up to the status line. QMP bytes gather in one input buffer
 * shared by qmp(), which takes out answers, and waitForEvent(), which takes out events.
 */
#include "LabMachine.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The chardev ids used in boot(); their number tells it when QEMU has announced the last terminal.
const QStringList Wires = {QStringLiteral("isa"), QStringLiteral("pci"), QStringLiteral("usb")};

int connectUnixSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // A name that fills sun_path completely is refused too, because the zeroed address must keep
    // at least one byte as the terminator.
    if (fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

LabMachine::~LabMachine()
{
    powerOff();
}

bool LabMachine::boot(const QString& kernel, const QString& initramfs, const QString& workFolder, QString* error)
{
    const QString qmpPath = workFolder + QStringLiteral("/qmp.sock");
    // With panic=-1 a panicking kernel reboots at once, and -no-reboot turns that into an exit of
    // QEMU, so a broken boot ends the waits below early.
    QStringList arguments = {
        "-M", "pc", "-m", "512", "-display", "none", "-monitor", "none", "-no-reboot",
        "-kernel", kernel, "-initrd", initramfs,
        "-append", "console=ttyS0 quiet loglevel=1 panic=-1",
        // The console first, so that it is the guest's ttyS0.
        "-chardev", "stdio,id=console,signal=off", "-serial", "chardev:console",
        "-chardev", "pty,id=isa", "-device", "isa-serial,chardev=isa",
        "-chardev", "pty,id=pci", "-device", "pci-serial,chardev=pci",
        "-device", "qemu-xhci", "-chardev", "pty,id=usb", "-device", "usb-serial,chardev=usb,id=usb1",
        "-qmp", QStringLiteral("unix:%1,server=on,wait=off").arg(qmpPath),
    };
    // Merged, so that the terminal announcements and QEMU's own error messages land in the console
    // log whichever stream they use.
    qemu.setProcessChannelMode(QProcess::MergedChannels);
    qemu.start(QStringLiteral("qemu-system-x86_64"), arguments);
    if (!qemu.waitForStarted(10000)) {
        *error = QStringLiteral("qemu-system-x86_64 did not start: ") + qemu.errorString();
        return false;
    }
    static const QRegularExpression redirected(QStringLiteral("redirected to (/dev/pts/\\d+) \\(label (\\w+)\\)"));
    // This one deadline covers both the terminal names and the QMP connection.
    QDeadlineTimer deadline(30000);
    while (hostEnds.size() < Wires.size() && !deadline.hasExpired() && readConsole(1000)) {
        // The whole log is scanned on every pass, since an announcement can be split between two
        // reads; finding one again only overwrites the same entry. "redirected to /dev/pts/5
        // (label isa)" stores "/dev/pts/5" under "isa".
        for (const QRegularExpressionMatch& match : redirected.globalMatch(QString::fromLatin1(console)))
            hostEnds.insert(match.captured(2), match.captured(1));
    }
    if (hostEnds.size() < Wires.size()) {
        *error = QStringLiteral("QEMU named no terminals: ") + QString::fromLatin1(console);
        return false;
    }
    // QEMU drops what the guest sends to an end that nobody holds, and it
    // plugs the USB adapter in only while someone does.
    for (const QString& end : std::as_const(hostEnds))
        heldEnds.append(::open(QFile::encodeName(end).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC));

    while (qmpSocket < 0 && !deadline.hasExpired()) {
        qmpSocket = connectUnixSocket(qmpPath);
        if (qmpSocket < 0)
            QThread::msleep(50);
    }
    // QEMU speaks first with a greeting and takes other commands only after qmp_capabilities. The
    // greeting has neither "return" nor "error", so qmp() passes over it.
    if (qmpSocket < 0 || !readQmp(5000) || !qmp(R"({"execute":"qmp_capabilities"})", error)) {
        *error = QStringLiteral("no QMP on ") + qmpPath;
        return false;
    }
    pendingOutput.clear();
    QDeadlineTimer bootDeadline(180000);
    // Searches the full log, because the mark may have come in during the waits above, before
    // pendingOutput was cleared.
    while (!console.contains("LAB ready")) {
        if (bootDeadline.hasExpired() || !readConsole(int(bootDeadline.remainingTime()))) {
            *error = QStringLiteral("the guest did not start: ") + QString::fromLatin1(console.right(2000));
            return false;
        }
    }
    // The mark is 9 characters long; what follows it is kept as pending output.
    pendingOutput = console.mid(console.indexOf("LAB ready") + 9);
    return true;
}

void LabMachine::powerOff()
{
    // The state check and the resets below let this run twice, as it does when the destructor
    // follows an explicit call.
    if (qemu.state() != QProcess::NotRunning) {
        qemu.kill();
        qemu.waitForFinished(5000);
    }
    for (int fd : std::as_const(heldEnds))
        if (fd >= 0)
            ::close(fd);
    heldEnds.clear();
    if (qmpSocket >= 0)
        ::close(qmpSocket);
    qmpSocket = -1;
}

// False means that QEMU is not running. A timeout without data still returns true, so callers that
// loop need a deadline of their own.
bool LabMachine::readConsole(int timeoutMs)
{
    if (qemu.state() != QProcess::Running)
        return false;
    if (qemu.bytesAvailable() == 0 && !qemu.waitForReadyRead(timeoutMs))
        return qemu.state() == QProcess::Running;
    const QByteArray got = qemu.readAll();
    console += got;
    pendingOutput += got;
    return true;
}

void LabMachine::start(const QString& command)
{
    // Must come before the write: a status line left from an earlier command would otherwise end
    // the new one in finish().
    pendingOutput.clear();
    qemu.write(command.toUtf8() + '\n');
    // QProcess writes only from its event loop or a wait.
    qemu.waitForBytesWritten(5000);
}

bool LabMachine::waitForOutput(const QString& text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The text is only looked for, not removed, so finish() still returns it as part of the
    // output.
    while (!pendingOutput.contains(text.toUtf8())) {
        if (deadline.hasExpired() || !readConsole(int(std::max<qint64>(1, deadline.remainingTime()))))
            return false;
    }
    return true;
}

GuestResult LabMachine::finish(int timeoutMs)
{
    // The line end is required so that a number split between reads is not cut short: "LAB status
    // 1" waits for the rest of "127". From "a\r\nLAB status 0\r\n" come status 0 and output "a\n".
    static const QRegularExpression status(QStringLiteral("LAB status (\\d+)\\r?\\n"));
    QDeadlineTimer deadline(timeoutMs);
    GuestResult result;
    for (;;) {
        const QString text = QString::fromUtf8(pendingOutput);
        const QRegularExpressionMatch match = status.match(text);
        if (match.hasMatch()) {
            result.finished = true;
            result.status = match.captured(1).toInt();
            result.output = text.left(match.capturedStart()).remove(QLatin1Char('\r'));
            pendingOutput = text.mid(match.capturedEnd()).toUtf8();
            return result;
        }
        // On a timeout the result stays unfinished with status -1 and carries the output so far;
        // the pending buffer is kept, so a later call can still find the status.
        if (deadline.hasExpired() || !readConsole(int(std::max<qint64>(1, deadline.remainingTime())))) {
            result.output = QString(text).remove(QLatin1Char('\r'));
            return result;
        }
    }
}

GuestResult LabMachine::run(const QString& command, int timeoutMs)
{
    start(command);
    return finish(timeoutMs);
}

// Unlike readConsole(), this returns false on a timeout as well as on an error or a closed
// connection.
bool LabMachine::readQmp(int timeoutMs)
{
    pollfd ready{qmpSocket, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) <= 0)
        return false;
    char buffer[4096];
    const ssize_t got = ::read(qmpSocket, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    qmpInput.append(buffer, got);
    return true;
}

bool LabMachine::qmp(const QByteArray& command, QString* error)
{
    const QByteArray line = command + '\n';
    if (::write(qmpSocket, line.constData(), size_t(line.size())) != line.size()) {
        *error = QStringLiteral("QMP write failed");
        return false;
    }
    QDeadlineTimer deadline(10000);
    for (;;) {
        // Events stay in the input for waitForEvent; only the answer goes.
        for (qsizetype start = 0, end; (end = qmpInput.indexOf('\n', start)) >= 0; start = end + 1) {
            // Commands carry no id, so the first answer found counts as this command's; they must
            // be sent one at a time.
            const QJsonObject answer = QJsonDocument::fromJson(qmpInput.mid(start, end - start)).object();
            if (answer.contains(QStringLiteral("return")) || answer.contains(QStringLiteral("error"))) {
                qmpInput.remove(start, end + 1 - start);
                if (answer.contains(QStringLiteral("error")))
                    *error = QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
                return answer.contains(QStringLiteral("return"));
            }
        }
        if (deadline.hasExpired() || !readQmp(int(std::max<qint64>(1, deadline.remainingTime())))) {
            *error = QStringLiteral("QEMU did not answer ") + QString::fromUtf8(command);
            return false;
        }
    }
}

bool LabMachine::waitForEvent(const QByteArray& name, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The match is textual and depends on the space QEMU puts after the colon.
    const QByteArray wanted = "\"event\": \"" + name + '"';
    for (;;) {
        // Looks before reading, since the event may have arrived while qmp() was waiting for its
        // answer.
        if (const qsizetype at = qmpInput.indexOf(wanted); at >= 0) {
            const qsizetype end = qmpInput.indexOf('\n', at);
            // Everything up to the event goes with it, earlier events included, so the next wait
            // for the same name needs a new event.
            qmpInput.remove(0, end < 0 ? qmpInput.size() : end + 1);
            return true;
        }
        if (deadline.hasExpired() || !readQmp(int(std::max<qint64>(1, deadline.remainingTime()))))
            return false;
    }
}
