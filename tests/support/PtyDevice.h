// A device on the far side of a pseudo-terminal: the test holds the master
// side and plays the device, while the program opens the slave side as COMn
// through a link in the per-user ports folder.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// Points XDG_CONFIG_HOME at a fresh folder for as long as it lives, so the
// links that tests make never touch the user's own ports.
class TemporaryPortsFolder {
public:
    TemporaryPortsFolder();
    ~TemporaryPortsFolder();
    QString path() const;

private:
    QTemporaryDir configHome;
    QByteArray previous;
    bool hadPrevious = false;
};

class PtyDevice {
public:
    // Opens a pseudo-terminal and links it as COM<comNumber>.
    explicit PtyDevice(int comNumber);
    ~PtyDevice();
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    bool isValid() const { return masterFd >= 0; }
    int master() const { return masterFd; }
    QString slavePath() const { return slave; }

    // Everything the program wrote, collected until `quietMs` pass without
    // a byte or `totalMs` pass in all.
    QByteArray readAll(int quietMs = 100, int totalMs = 5000);
    // Reads until `count` bytes have arrived or `timeoutMs` passed.
    QByteArray readExactly(int count, int timeoutMs = 5000);
    // The same for what the program writes once it has the port open:
    // before that this side reads nothing but a hang-up.
    QByteArray readFromHost(int count, int timeoutMs = 10000);
    bool write(const QByteArray& bytes);
    // The adapter is unplugged: the master side closes and the link goes.
    void vanish();

private:
    int masterFd = -1;
    QString slave;
    QString link;
};
