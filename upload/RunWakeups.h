// What wakes qumo-upload's loop, which sleeps between events: bytes or a
// hang-up on an open port (the driver's poll then reads them) and a stop
// signal: the port's descriptor and a pipe, on Windows the port's event
// and the console's. Where a port gives nothing to wait on the driver polls
// on its timer.
#pragma once

#include "Muldrv32.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

class RunWakeups : public QObject {
    Q_OBJECT
public:
    // pollMs 0: sleep until woken; otherwise the driver polls every port
    // each pollMs, as the window's driver does.
    RunWakeups(TMultiCommPortDriver& driver, quint16 pollMs);
    ~RunWakeups() override;

    // A port that opened; and one that closes, or whose device is gone.
    void watch(int number);
    void unwatch(int number);
    // From now on, until unwatchInterrupts, a stop signal calls `stop`.
    void watchInterrupts(std::function<void()> stop);
    void unwatchInterrupts();

    // One pass of the driver's over the open ports, as a tick of its timer
    // makes: what arrived is taken, and a device that is gone is found.
    void pollPorts();
    // The same, but only when something arrived or a device is gone, which
    // a sleeping run learns for all its ports in one look at their
    // descriptors: a due moment then costs no look at each port.
    void readNow();

    // From a signal handler: the run ends as interrupted by `signal`.
    static void requestInterrupt(int signal);
    // The signal that asked the run to end; 0 while none has.
    static int interruptSignal();

private:
    TMultiCommPortDriver& driver;
    const quint16 pollMs;
    // By the driver's port number: a QSocketNotifier, on Windows a
    // QWinEventNotifier.
    std::map<int, std::unique_ptr<QObject>> readable;
    std::map<int, int> descriptors; // of the ports that readable watches, on POSIX
    bool driverPolls = false; // a port gave nothing to wait on
    std::function<void()> stop;
    QTimer interruptTimer;
    std::unique_ptr<QObject> interruptWake; // the same kinds

};
