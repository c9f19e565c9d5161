#include "upload/RunWakeups.h"

#include <csignal>
#include <utility>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

volatile std::sig_atomic_t signalSeen = 0;

// How often a Ctrl-C is looked for where no pipe wakes the run (Windows);
// the signal handler only sets a flag.
constexpr int InterruptCheckMs = 50;

#ifndef Q_OS_WIN
// Written by the signal handler, so that a sleeping run wakes at once.
int interruptPipe[2] = {-1, -1};
#endif

} // namespace

RunWakeups::RunWakeups(TMultiCommPortDriver& driver, quint16 pollMs) : driver(driver), pollMs(pollMs)
{
    if (pollMs == 0)
        driver.SetPollOnTimer(false);
    else
        driver.SetPollingDelay(pollMs);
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
    const int descriptor = driver.ReadinessDescriptor(number);
    if (descriptor < 0) {
        // Nothing to wait on: the driver polls as the window's does.
        driver.SetPollOnTimer(true);
        driver.SetPollingDelay(1);
        return;
    }
    auto notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &RunWakeups::pollReadyPorts);
    readable[number] = std::move(notifier);
}

void RunWakeups::unwatch(int number)
{
    readable.erase(number);
}

void RunWakeups::pollReadyPorts()
{
    // One pass over the open ports, as a tick of the driver's timer makes.
    TPollMessage tick{WM_TIMER_MESSAGE, 0, 0, 0};
    driver.PollPorts(tick);
}

void RunWakeups::requestInterrupt(int signal)
{
    signalSeen = signal;
#ifndef Q_OS_WIN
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
#ifndef Q_OS_WIN
    if (::pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        interruptWake = std::make_unique<QSocketNotifier>(interruptPipe[0], QSocketNotifier::Read);
        connect(interruptWake.get(), &QSocketNotifier::activated, this, [this] {
            char drained[16];
            while (::read(interruptPipe[0], drained, sizeof drained) > 0) {
            }
            if (stop)
                stop();
        });
        return;
    }
#endif
    interruptTimer.start(InterruptCheckMs);
}

void RunWakeups::unwatchInterrupts()
{
    interruptTimer.stop();
#ifndef Q_OS_WIN
    interruptWake.reset();
    for (int& end : interruptPipe)
        if (end >= 0)
            ::close(std::exchange(end, -1));
#endif
    stop = nullptr;
}
