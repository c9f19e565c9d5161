// The lab's virtual machine, seen from the host: Debian's kernel under QEMU
// with an ISA 16550A (the guest's ttyS1), a PCI 16550A (ttyS2) and an FTDI
// USB adapter (ttyUSB0) on xHCI, each wired to a pseudo-terminal here. The
// guest runs every console line as a shell command (scripts/hwlab-init.sh);
// QEMU's machine protocol (QMP) unplugs and plugs the adapter.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QString>

struct GuestResult {
    bool finished = false;
    int status = -1;
    QString output;
};

class LabMachine {
public:
    LabMachine() = default;
    ~LabMachine();
    LabMachine(const LabMachine&) = delete;
    LabMachine& operator=(const LabMachine&) = delete;

    // Boots the kernel with the initramfs and waits for the guest's shell.
    bool boot(const QString& kernel, const QString& initramfs, const QString& workFolder, QString* error);
    void powerOff();

    // The host end of a port's wire, by its chardev id: "isa", "pci", "usb".
    QString hostEnd(const QString& wire) const { return hostEnds.value(wire); }

    // Runs a command in the guest and waits for its status.
    GuestResult run(const QString& command, int timeoutMs = 60000);
    // Starts a command without waiting; finish() waits for it.
    void start(const QString& command);
    // Waits until the running command has printed `text`.
    bool waitForOutput(const QString& text, int timeoutMs);
    GuestResult finish(int timeoutMs);

    // One QMP command, e.g. {"execute":"device_del","arguments":{"id":"usb1"}};
    // true when QEMU answered with "return".
    bool qmp(const QByteArray& command, QString* error);
    // Waits for a QMP event such as DEVICE_DELETED.
    bool waitForEvent(const QByteArray& name, int timeoutMs);

private:
    bool readConsole(int timeoutMs);
    bool readQmp(int timeoutMs);

    QProcess qemu;
    QMap<QString, QString> hostEnds;
    QList<int> heldEnds;
    int qmpSocket = -1;
    QByteArray qmpInput;
    QByteArray console;
    QByteArray pendingOutput;
};
