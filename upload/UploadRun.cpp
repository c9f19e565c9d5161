/*
 * Uploads one firmware to several ports at once in a single event loop, with one session for each
 * port. Received bytes, the due timer, a lost port and an interrupt are passed to the sessions,
 * whose callbacks in Port report progress or leave flags. followUp() acts on those flags once the
 * call into the session has returned. finish() closes a port and reports its end, and the last
 * port to end quits the loop. schedule() keeps one timer set to the earliest moment a session is
 * due, and exec() closes with the reports and the exit status.
 */
#include "upload/UploadRun.h"

#include "protocol/BootloaderProtocol.h"

#include <QFileInfo>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// The device a target names, as JSON and messages show it: a link of the
// ports folder or /dev/serial/by-id resolved to its node.
QString reachedDevice(const UploadRun::Target& target)
{
    // A target named by number has no path to resolve. canonicalFilePath() is empty for a path
    // that does not exist, and the path is then given as it was named.
    if (target.devicePath.isEmpty())
        return target.shown;
    const QString node = QFileInfo(target.devicePath).canonicalFilePath();
    return node.isEmpty() ? target.devicePath : node;
}

PortReport::Step stepOf(const UploadSession& session)
{
    switch (session.state()) {
    case UploadSession::State::Idle:
    case UploadSession::State::AwaitingVersion:
        return PortReport::Step::Version;
    case UploadSession::State::Confirming:
        return PortReport::Step::Confirming;
    case UploadSession::State::AwaitingProgrammingMode:
        return PortReport::Step::ProgrammingMode;
    case UploadSession::State::Pausing:
        // The same pause state serves two steps, told apart by whether a record is in hand:
        // without one the device is still erasing.
        return session.recordInHand() ? PortReport::Step::Records : PortReport::Step::Erasing;
    case UploadSession::State::AwaitingRecord:
    case UploadSession::State::AwaitingLastReply:
    case UploadSession::State::Succeeded:
    case UploadSession::State::Failed:
        break;
    }
    return PortReport::Step::Records;
}

} // namespace

// One target with its session, and the receiver of that session's events. finished() and
// confirmationWanted() only set flags: acting on them means closing the port or calling confirm(),
// which followUp() does after the session's own method has returned.
struct UploadRun::Port : UploadSession::Events {
    Port(UploadRun& run, const Target& target, int number) : run(run), target(target), number(number) {}

    void versionKnown() override { run.observer.versionKnown(run.report(*this)); }
    void confirmationWanted() override { confirming = true; }
    void firstRecordSent() override { recordsStartMs = run.now(); }
    void recordAcknowledged() override { run.observer.progress(run.report(*this)); }
    void finished() override { sessionFinished = true; }

    UploadRun& run;
    Target target;
    QString device; // what the target reached, links resolved
    int number; // the driver's
    std::unique_ptr<UploadSession> session;
    bool confirming = false; // the session waits for confirm()
    bool sessionFinished = false; // the port is still to close and its end to report
    bool resultReported = false;  // closed or never opened: nothing more happens on it
    QString skipped; // why the version policy left the board alone
    FailureKind failure = FailureKind::None;
    QString message;
    qint64 startMs = 0;
    qint64 endMs = 0;
    // -1 until the first record goes out; report() then gives 0 record seconds.
    qint64 recordsStartMs = -1;
    qint64 heardMs = 0; // when the device last sent a byte, or the port opened
};

// In here `options` is the parameter, already moved from, so everything after the move must read
// this->options.
UploadRun::UploadRun(const FirmwareSource::Firmware& firmware, Options options, RunObserver& observer)
    : firmware(firmware), options(std::move(options)), observer(observer), wakeups(driver, this->options.pollMs)
{
    setUpDriver(driver, this->options.baudCode);
    driver.SetOnReceiveData([this](QObject*, const void*, quint32) { received(); });
    driver.SetOnPortLost([this](QObject*, int number) { lost(number); });
    dueTimer.setSingleShot(true);
    dueTimer.setTimerType(Qt::PreciseTimer);
    connect(&dueTimer, &QTimer::timeout, this, &UploadRun::due);
}

// Defined here because destroying the ports needs the complete Port, which only this file has.
UploadRun::~UploadRun() = default;

void UploadRun::setUpDriver(TMultiCommPortDriver& driver, quint8 baudCode)
{
    std::array<quint8, MaxPortNumber> codes;
    // A device named by its path gets its driver number only in open(), so every number is given
    // the same code.
    codes.fill(baudCode);
    driver.SetBaudCodes(codes);
    driver.SetHwFlow(hfNONE);
    driver.SetEnableDTROnOpen(false);
}

int UploadRun::exec(const QList<Target>& targets)
{
    clock.start();
    open(targets);
    for (auto& port : ports) {
        // A port that did not open was reported in open() already and has nothing to start.
        if (port->resultReported)
            continue;
        port->session->start(now());
        followUp(*port);
    }
    schedule();
    wakeups.watchInterrupts([this] { checkInterrupt(); });
    // Catches a signal that came before the watch was set up.
    checkInterrupt();
    const bool allReported = std::all_of(ports.begin(), ports.end(), [](const auto& port) { return port->resultReported; });
    // finish() can only quit a loop that exists. If every port has ended by now, no later event
    // would quit it and exec() would wait forever.
    if (!allReported) {
        QEventLoop events;
        loop = &events;
        events.exec();
        loop = nullptr;
    }
    wakeups.unwatchInterrupts();
    QList<PortReport> reports;
    QList<FailureKind> outcomes;
    for (const auto& port : ports) {
        reports.append(report(*port));
        outcomes.append(port->failure);
    }
    // A board skipped by the policy carries FailureKind::None here, so it does not count as a
    // failure in the status.
    const int status = exitStatus(outcomes, RunWakeups::interruptSignal());
    observer.summary(reports, status);
    return status;
}

void UploadRun::open(const QList<Target>& targets)
{
    // A device named by its path takes a driver number that no target
    // names, from the top down, so that traces name a COM number as given.
    QList<int> taken;
    for (const Target& target : targets)
        taken.append(target.number);
    // Counts down past the numbers that targets name. If the highest number is named by a target,
    // the first device named by its path gets the one below, and the next device goes on from
    // there.
    int highestLeft = MaxPortNumber;
    for (int index = 0; index < targets.size(); ++index) {
        const Target& target = targets[index];
        int number = target.number;
        while (number == 0 && highestLeft > 0)
            if (!taken.contains(highestLeft--))
                number = highestLeft + 1;
        // Each Port lives on the heap, so the raw pointer that its session and write callback hold
        // stays good while the list grows. The session is made before the port is opened because
        // report() reads it even for a port that fails to open.
        auto port = std::make_unique<Port>(*this, target, number);
        Port* raw = port.get();
        port->session = std::make_unique<UploadSession>(
            firmware.records, options.session, [this, raw](const QByteArray& bytes) { return write(*raw, bytes); }, raw);
        port->startMs = now();
        port->heardMs = port->startMs;
        port->device = reachedDevice(target);
        ports.push_back(std::move(port));
        const bool opened = target.number != 0 ? driver.OpenPort(number) : driver.OpenDevice(number, target.devicePath);
        if (!opened) {
            // A failed open ends this port alone: it is reported at once, stays in the list for
            // the summary, and the others go on.
            raw->failure = FailureKind::Open;
            const portio::Error& failure = driver.LastError(number);
            raw->message = QStringLiteral("cannot open the port: ")
                + (options.openFailureReason ? options.openFailureReason(index, failure) : QString::fromLocal8Bit(failure.text));
            raw->resultReported = true;
            raw->endMs = now();
            observer.finished(report(*raw));
            continue;
        }
        wakeups.watch(raw->number);
    }
}

// Empties the queue of every open port, since the driver's callback is used without its arguments.
// A port with no bytes is passed over, which keeps heardMs at the time the device really last
// spoke.
void UploadRun::received()
{
    for (auto& port : ports) {
        if (port->resultReported)
            continue;
        const QByteArray bytes = driver.TakeReceived(port->number);
        if (bytes.isEmpty())
            continue;
        port->heardMs = now();
        port->session->received(bytes, now());
        followUp(*port);
    }
    schedule();
}

void UploadRun::due()
{
    // The sessions judge their copies by what had arrived by now: a reply
    // waiting in a port's queue until the next poll is not silence.
    const qint64 readMs = now();
    wakeups.readNow();
    // Empty bytes with the time taken before the read tell each session up to when its input is
    // complete.
    for (auto& port : ports)
        if (!port->resultReported)
            port->session->received(QByteArray(), readMs);
    for (auto& port : ports) {
        if (port->resultReported)
            continue;
        // Asked only now, because what was just read may have moved the due time. A port that is
        // not due yet is left alone, and schedule() sets the timer for it again.
        const std::optional<qint64> dueMs = port->session->nextDueMs();
        if (!dueMs || *dueMs > now())
            continue;
        port->session->tick(now());
        followUp(*port);
    }
    schedule();
}

void UploadRun::lost(int portNumber)
{
    for (auto& port : ports) {
        if (port->resultReported || port->number != portNumber)
            continue;
        // The driver closed the descriptor already.
        wakeups.unwatch(port->number);
        // The session is told rather than closed here, so that the loss is reported through
        // followUp() like other endings.
        port->session->deviceGone();
        followUp(*port);
    }
    schedule();
}

// Must follow a call that may have ended the session or made it want confirmation. An ended
// session is finished first. Otherwise the version policy decides, then the user if there is a
// question to ask, and with neither the upload goes on.
void UploadRun::followUp(Port& port)
{
    if (port.sessionFinished) {
        finish(port);
        return;
    }
    // Clearing the flag as it is read makes one request count once, and lets the calls of
    // followUp() below come to an end.
    if (!std::exchange(port.confirming, false))
        return;
    port.skipped = options.policy.skipReason(port.session->deviceVersion(), firmware.version);
    if (!port.skipped.isEmpty()) {
        port.session->confirm(false, now());
        followUp(port);
        return;
    }
    if (options.confirm) {
        observer.awaitingOthers(report(port));
        askWhenAllAnswered();
        return;
    }
    port.session->confirm(true, now());
    followUp(port);
}

// Called when a port begins to wait for its answer and also when one finishes, since the port that
// ends may be the last the others waited for. With two boards waiting and a third that fails
// without a version, the third's finish() starts the questions.
void UploadRun::askWhenAllAnswered()
{
    // Questions are asked once every device has said its version, one port
    // after the other; nothing is outstanding on a port meanwhile.
    const auto stillAsking = [](const auto& port) {
        return !port->resultReported && port->session->state() == UploadSession::State::AwaitingVersion;
    };
    if (asking || !options.confirm || std::any_of(ports.begin(), ports.end(), stillAsking))
        return;
    // followUp() below can reach finish(), which calls this method again; the flag turns that call
    // away. It also makes report() show Confirming instead of AwaitingOthers.
    asking = true;
    for (auto& port : ports) {
        if (port->resultReported || port->session->state() != UploadSession::State::Confirming)
            continue;
        observer.questionAhead();
        const bool yes = options.confirm(report(*port));
        // Interrupted at the question: nothing more goes to any device.
        if (RunWakeups::interruptSignal() != 0) {
            checkInterrupt();
            break;
        }
        port->session->confirm(yes, now());
        followUp(*port);
    }
    asking = false;
    // Time passed while the questions were open, so the timer is set afresh from what the sessions
    // now want.
    schedule();
}

void UploadRun::finish(Port& port)
{
    const UploadSession& session = *port.session;
    // Set before anything else, as report() takes the result and the end time from it, and the
    // loops over the ports pass over this one from here on.
    port.resultReported = true;
    port.endMs = now();
    wakeups.unwatch(port.number);
    driver.ClosePort(port.number);
    // The policy's refusal ended the session through confirm(false); the reason for skipping
    // replaces whatever the session says of that.
    port.failure = port.skipped.isEmpty() ? session.failure() : FailureKind::None;
    port.message = port.skipped.isEmpty() ? session.failureText() : port.skipped;
    const bool gone = port.failure == FailureKind::Unplugged;
    // A pulled adapter may first show as a failed write. If the device path no longer exists, a
    // Write failure becomes Unplugged; if it does, the kind stays and only the message says more.
    // A port named by number has no path to check.
    if ((gone || port.failure == FailureKind::Write) && !port.target.devicePath.isEmpty()) {
        if (!QFileInfo::exists(port.target.devicePath)) {
            port.failure = FailureKind::Unplugged;
            port.message += QStringLiteral(": %1 is gone, the adapter was unplugged").arg(port.target.devicePath);
        } else {
            port.message += gone ? QStringLiteral(": the line hung up") : QStringLiteral(": the device stopped taking bytes");
        }
    }
    // Comes after the failure and message have their final form, since the report copies both.
    observer.finished(report(port));
    askWhenAllAnswered();
    if (loop && std::all_of(ports.begin(), ports.end(), [](const auto& each) { return each->resultReported; }))
        loop->quit();
}

// The timer fires once, so each handler that moved a session ends here. With sessions due at 1040
// and 1200 and the time at 1000, it is set to 40 ms. An overdue session gives 0 rather than a
// negative interval, and with nothing due the timer stops.
void UploadRun::schedule()
{
    std::optional<qint64> earliest;
    for (const auto& port : ports) {
        if (port->resultReported)
            continue;
        if (const std::optional<qint64> dueMs = port->session->nextDueMs())
            earliest = earliest ? std::min(*earliest, *dueMs) : *dueMs;
    }
    if (earliest)
        dueTimer.start(int(std::max<qint64>(0, *earliest - now())));
    else
        dueTimer.stop();
}

// Does nothing without a signal, so it can be called at any point. The signal stays readable
// afterwards, and exec() uses it again for the exit status.
void UploadRun::checkInterrupt()
{
    if (RunWakeups::interruptSignal() == 0)
        return;
    for (auto& port : ports) {
        if (port->resultReported)
            continue;
        port->session->interrupt();
        followUp(*port);
    }
}

PortReport UploadRun::report(const Port& port) const
{
    const UploadSession& session = *port.session;
    PortReport report;
    report.port = port.target.shown;
    report.device = port.device;
    report.step = stepOf(session);
    // Until the questions begin, a port that wants confirmation is really waiting for the other
    // ports to say their versions.
    if (report.step == PortReport::Step::Confirming && !asking)
        report.step = PortReport::Step::AwaitingOthers;
    report.copies = session.copies();
    report.retries = options.session.retries;
    if (const std::optional<int> record = session.recordInHand()) {
        // Records count from 0 in the session and from 1 in reports.
        report.record = *record + 1;
        report.recordAddress = FirmwareSource::addressOf(firmware.records[*record]);
    }
    report.versionOnly = options.session.versionOnly;
    report.versionBefore = session.deviceVersion();
    report.fileVersion = firmware.version;
    report.records = session.recordsDone();
    report.total = session.recordCount();
    report.resends = session.resends();
    report.lastRecordAnswered = session.lastRecordAnswered();
    report.endsWithEndRecord = !firmware.records.isEmpty() && BootloaderProtocol::isEndRecord(firmware.records.last());
    // The times stand still once the port has ended, so the summary shows the same seconds however
    // long the other ports take.
    const qint64 endMs = port.resultReported ? port.endMs : now();
    report.seconds = (endMs - port.startMs) / 1000.0;
    report.recordSeconds = port.recordsStartMs < 0 ? 0 : (endMs - port.recordsStartMs) / 1000.0;
    report.quietSeconds = (endMs - port.heardMs) / 1000.0;
    report.quietLineSeconds = session.quietLineMs() / 1000.0;
    report.replyWithinMs = options.session.replyWithinMs;
    report.failure = port.failure;
    report.message = port.message;
    if (!port.resultReported)
        report.result = PortReport::Result::Running;
    else if (!port.skipped.isEmpty())
        report.result = PortReport::Result::Skipped;
    else
        report.result = port.failure == FailureKind::None ? PortReport::Result::Done : PortReport::Result::Error;
    // This is the version of the file that was sent, not one read back from the device.
    if (report.result == PortReport::Result::Done && !options.session.versionOnly)
        report.versionAfter = firmware.version;
    return report;
}

// The way out for a session's bytes, through the callback given in open(). The observer hears only
// of bytes the driver took; a refusal goes back to the session as false.
bool UploadRun::write(Port& port, const QByteArray& bytes)
{
    const bool written = driver.WriteText(bytes, port.number);
    if (written)
        observer.sent(report(port));
    return written;
}

