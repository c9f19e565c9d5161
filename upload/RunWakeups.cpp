#include "upload/RunWakeups.h"

#include <algorithm>
#include <csignal>
#include <utility>

#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <vector>

namespace {

volatile std::sig_atomic_t signalSeen = 0;

// How often a stop is looked for where nothing can wake the run; the
// signal handler only sets a flag.
constexpr int InterruptCheckMs = 50;

#ifdef Q_OS_WIN
// Set by the console's control handler, so that a sleeping run wakes at
// once; made on first use, whichever thread that is, and kept.
HANDLE interruptEvent()
{
    static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}
#else
// Written by the signal handler, so that a sleeping run wakes at once.
int interruptPipe[2] = {-1, -1};
#endif

} // namespace

RunWakeups::RunWakeups(TMultiCommPortDriver& driver, quint16 pollMs) : driver(driver), pollMs(pollMs)
{
    if (pollMs == 0)
        driver.SetPollOnTimer(false);
    // Also the pace of the driver's own polls should a port turn out not
    // to be one it can wait on.
    driver.SetPollingDelay(std::max<quint16>(pollMs, 1));
    connect(&interruptTimer, &QTimer::timeout, this, [this] {
        if (signalSeen != 0 && stop)
            stop();
    });
}

RunWakeups::~RunWakeups()
{
    unwatchInterrupts();
}

void RunWakeups::watch(int number)
{
    if (pollMs != 0)
        return;
#ifdef Q_OS_WIN
    if (void* event = driver.ReadinessEvent(number)) {
        auto notifier = std::make_unique<QWinEventNotifier>(static_cast<HANDLE>(event));
        connect(notifier.get(), &QWinEventNotifier::activated, this, &RunWakeups::pollPorts);
        readable[number] = std::move(notifier);
        return;
    }
#else
    if (const int descriptor = driver.ReadinessDescriptor(number); descriptor >= 0) {
        auto notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
        connect(notifier.get(), &QSocketNotifier::activated, this, &RunWakeups::pollPorts);
        readable[number] = std::move(notifier);
        descriptors[number] = descriptor;
        return;
    }
#endif
    // Nothing to wait on: the driver polls as the window's does.
    driver.SetPollOnTimer(true);
    driverPolls = true;
}

void RunWakeups::unwatch(int number)
{
    readable.erase(number);
    descriptors.erase(number);
}

void RunWakeups::pollPorts()
{
    TPollMessage tick{WM_TIMER_MESSAGE, 0, 0, 0};
    driver.PollPorts(tick);
}

void RunWakeups::readNow()
{
#ifndef Q_OS_WIN
    if (pollMs == 0 && !driverPolls) {
        std::vector<pollfd> watched;
        for (const auto& [number, descriptor] : descriptors)
            watched.push_back({descriptor, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), 0) == 0)
            return;
    }
#endif
    pollPorts();
}

void RunWakeups::requestInterrupt(int signal)
{
    signalSeen = signal;
#ifdef Q_OS_WIN
    if (const HANDLE event = interruptEvent())
        ::SetEvent(event);
#else
    if (interruptPipe[1] >= 0) {
        const char wake = 0;
        (void)!::write(interruptPipe[1], &wake, 1);
    }
#endif
}

int RunWakeups::interruptSignal()
{
    return signalSeen;
}

void RunWakeups::watchInterrupts(std::function<void()> stopRun)
{
    stop = std::move(stopRun);
#ifdef Q_OS_WIN
    if (const HANDLE event = interruptEvent()) {
        auto wake = std::make_unique<QWinEventNotifier>(event);
        connect(wake.get(), &QWinEventNotifier::activated, this, [this, event] {
            ::ResetEvent(event);
            if (stop)
                stop();
        });
        interruptWake = std::move(wake);
        return;
    }
#else
    if (::pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto wake = std::make_unique<QSocketNotifier>(interruptPipe[0], QSocketNotifier::Read);
        connect(wake.get(), &QSocketNotifier::activated, this, [this] {
            char drained[16];
            while (::read(interruptPipe[0], drained, sizeof drained) > 0) {
            }
            if (stop)
                stop();
        });
        interruptWake = std::move(wake);
        return;
    }
#endif
    interruptTimer.start(InterruptCheckMs);
}

void RunWakeups::unwatchInterrupts()
{
    interruptTimer.stop();
    interruptWake.reset();
#ifndef Q_OS_WIN
    for (int& end : interruptPipe)
        if (end >= 0)
            ::close(std::exchange(end, -1));
#endif
    stop = nullptr;
}
