#include "upload/Station.h"

#include "upload/VersionOrder.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// Copies of the version query a port may leave unanswered before it counts
// as quiet: about 3 s, longer than a board takes to restart into its
// bootloader, so that a board that does is not flashed twice.
constexpr int QuietCopies = 6;
// How often a board that stays is asked whether it is still there.
constexpr int RestMs = 1000;
// How long a port that did not open waits before it is tried again.
constexpr int ReopenMs = 2000;

} // namespace

struct Station::Place : UploadSession::Events {
    enum class Phase {
        Closed,      // did not open; tried again at nextMs
        Probing,     // asking for a bootloader, no board yet
        Uploading,   // a board in hand
        ReadingBack, // the upload passed; asking for the version it has now
        Resting,     // the board ended and stays; asked again at nextMs
        Checking,    // asking whether that board is still there
    };

    Place(Station& station, StationPorts::Found found, int number)
        : station(station), found(std::move(found)), number(number) {}

    void versionKnown() override {}
    void confirmationWanted() override { confirming = true; }
    void firstRecordSent() override {}
    void recordAcknowledged() override {}
    void finished() override { ended = true; }
    bool inHand() const { return phase == Phase::Uploading || phase == Phase::ReadingBack; }

    Station& station;
    StationPorts::Found found;
    int number;
    Phase phase = Phase::Probing;
    std::unique_ptr<UploadSession> session;
    bool confirming = false;
    bool ended = false;
    bool opened = false;
    bool saidTrouble = false;
    // The device went away: the place is dropped at the next scan, so that a
    // board that takes its name next is a new one.
    bool left = false;
    qint64 nextMs = 0;
    qint64 boardStartMs = 0;
    BoardRecord record; // the board in hand
};

Station::Station(const FirmwareSource::Firmware& firmware, StationPorts& ports, Settings settings,
                 StationObserver& observer)
    : firmware(firmware), ports(ports), settings(std::move(settings)), observer(observer),
      wakeups(driver, this->settings.pollMs)
{
    UploadRun::setUpDriver(driver, this->settings.baudCode);
    driver.SetOnReceiveData([this](QObject*, const void*, quint32) { received(); });
    driver.SetOnPortLost([this](QObject*, int number) { lost(number); });
    counts.expected = this->settings.count;
    dueTimer.setSingleShot(true);
    dueTimer.setTimerType(Qt::PreciseTimer);
    connect(&dueTimer, &QTimer::timeout, this, &Station::due);
    connect(&scanTimer, &QTimer::timeout, this, &Station::scan);
}

Station::~Station() = default;

int Station::exec()
{
    clock.start();
    scan();
    scanTimer.start(ScanMs);
    wakeups.watchInterrupts([this] { checkInterrupt(); });
    changed();
    loop.exec();
    scanTimer.stop();
    wakeups.unwatchInterrupts();
    for (auto& [device, place] : places)
        if (place->opened)
            driver.ClosePort(place->number);
    const int signal = RunWakeups::interruptSignal();
    const int status = signal != 0 ? 128 + signal : firstFailure != FailureKind::None ? 1 : 0;
    const FailureKind kind = signal != 0 ? FailureKind::Interrupted : firstFailure;
    observer.ended(tally(), status, kind);
    return status;
}

void Station::scan()
{
    if (stopping)
        return;
    const QList<StationPorts::Found> present = ports.present();
    // A board place whose device is gone: its board has left.
    for (auto it = places.begin(); it != places.end();) {
        Place& place = *it->second;
        const bool listed = std::any_of(present.begin(), present.end(), [&](const auto& found) { return found.device == it->first; });
        if (!listed && !place.left && place.session && !place.ended) {
            place.session->deviceGone();
            followUp(place);
        }
        place.left = place.left || !listed;
        // A board in hand keeps its place until its record is made: one that
        // starts its firmware on the end record may leave the bus at once.
        if (place.left && !place.inHand()) {
            close(place);
            it = places.erase(it);
        } else {
            ++it;
        }
    }
    for (const StationPorts::Found& found : present) {
        if (places.find(found.device) != places.end() || !wantsBoards())
            continue;
        open(found);
    }
    schedule();
    changed();
}

int Station::freeNumber() const
{
    for (int number = 1; number <= MaxPortNumber; ++number)
        if (std::none_of(places.begin(), places.end(), [&](const auto& each) { return each.second->number == number; }))
            return number;
    return 0;
}

void Station::open(const StationPorts::Found& found)
{
    StationPorts::Found described = found;
    ports.describe(described);
#ifdef Q_OS_WIN
    const int number = found.target.number;
#else
    const int number = freeNumber();
#endif
    if (number == 0)
        return;
    auto owned = std::make_unique<Place>(*this, described, number);
    Place& place = *owned;
    places.emplace(found.device, std::move(owned));
    place.phase = Place::Phase::Closed;
    place.nextMs = now();
    due();
}

void Station::close(Place& place)
{
    wakeups.unwatch(place.number);
    if (place.opened)
        driver.ClosePort(place.number);
    place.opened = false;
    place.session.reset();
}

void Station::startSession(Place& place, bool versionOnly, int retries)
{
    UploadSession::Settings session;
    session.retries = retries;
    // A tight bound sends copies just past it, which would shorten the quiet
    // that tells a board's bootloader coming back from a new board. Asking
    // only for the version keeps half a second between copies; a looser
    // bound than the board's is always safe.
    session.replyWithinMs = versionOnly ? std::max(settings.replyWithinMs, HostExchange::retransmissionMs) : settings.replyWithinMs;
    session.versionOnly = versionOnly;
    Place* raw = &place;
    place.ended = false;
    place.confirming = false;
    place.session = std::make_unique<UploadSession>(
        versionOnly ? QByteArrayList() : firmware.records, session,
        [this, raw](const QByteArray& bytes) { return driver.WriteText(bytes, raw->number); }, raw);
    place.session->start(now());
    followUp(place);
}

void Station::received()
{
    for (auto& [device, placePointer] : places) {
        Place& place = *placePointer;
        if (!place.session || place.ended)
            continue;
        const QByteArray bytes = driver.TakeReceived(place.number);
        if (bytes.isEmpty())
            continue;
        place.session->received(bytes, now());
        followUp(place);
    }
    schedule();
}

void Station::due()
{
    // The sessions judge their copies by what had arrived by now: a reply
    // waiting in a port's queue until the next poll is not silence.
    const qint64 readMs = now();
    wakeups.readNow();
    for (auto& [device, place] : places)
        if (place->session && !place->ended)
            place->session->received(QByteArray(), readMs);
    for (auto& [device, placePointer] : places) {
        Place& place = *placePointer;
        if (place.session && !place.ended) {
            const std::optional<qint64> dueMs = place.session->nextDueMs();
            if (dueMs && *dueMs <= now()) {
                place.session->tick(now());
                followUp(place);
            }
            continue;
        }
        if (place.left || place.nextMs > now() || stopping)
            continue;
        if (place.phase == Place::Phase::Closed) {
            const UploadRun::Target& target = place.found.target;
            place.opened = target.number != 0 && target.devicePath.isEmpty() ? driver.OpenPort(place.number)
                                                                             : driver.OpenDevice(place.number, target.devicePath);
            if (!place.opened) {
                // Said once: a port that stays unopenable would fill the screen.
                if (!std::exchange(place.saidTrouble, true))
                    observer.portMessage(target.shown, ports.openFailureReason(place.found, driver.LastError(place.number)));
                place.nextMs = now() + ReopenMs;
                continue;
            }
            wakeups.watch(place.number);
            place.saidTrouble = false;
            place.phase = Place::Phase::Probing;
            startSession(place, false, settings.retries);
        } else if (place.phase == Place::Phase::Resting) {
            place.phase = Place::Phase::Checking;
            startSession(place, true, QuietCopies);
        } else if (place.phase == Place::Phase::Probing) {
            if (wantsBoards())
                startSession(place, false, settings.retries);
            else
                place.nextMs = now() + RestMs;
        }
    }
    schedule();
}

void Station::lost(int number)
{
    for (auto& [device, place] : places) {
        if (place->number != number)
            continue;
        // The driver has closed the port.
        wakeups.unwatch(number);
        place->opened = false;
        place->left = true;
        if (place->session && !place->ended) {
            place->session->deviceGone();
            followUp(*place);
        }
    }
    schedule();
}

void Station::followUp(Place& place)
{
    if (place.ended) {
        sessionEnded(place);
        return;
    }
    if (std::exchange(place.confirming, false))
        decide(place);
}

// The version policy, in place of the person's answer.
void Station::decide(Place& place)
{
    const QByteArray& version = place.session->deviceVersion();
    if (!wantsBoards()) {
        // Enough boards are in hand for --count: this one is left as it is.
        place.session->confirm(false, now());
        followUp(place);
        return;
    }
    place.phase = Place::Phase::Uploading;
    place.boardStartMs = now();
    place.record = BoardRecord();
    place.record.versionBefore = version;
    observer.boardStarted(place.found.target.shown, version);
    const QString skip = VersionPolicy{settings.skipSame, settings.onlyNewer}.skipReason(version, firmware.version);
    place.record.message = skip;
    changed();
    place.session->confirm(skip.isEmpty(), now());
    followUp(place);
}

void Station::sessionEnded(Place& place)
{
    std::unique_ptr<UploadSession> session = std::move(place.session);
    place.ended = false;
    const FailureKind failure = session->failure();
    const bool gone = failure == FailureKind::Unplugged || failure == FailureKind::Write;
    switch (place.phase) {
    case Place::Phase::Probing:
        if (!gone && !place.left && wantsBoards()) {
            // No bootloader answered yet: go on asking.
            startSession(place, false, settings.retries);
            return;
        }
        // Gone, or enough boards in hand for --count: asked again later.
        place.nextMs = now() + RestMs;
        break;
    case Place::Phase::Uploading:
        place.record.records = session->recordsDone();
        place.record.total = session->recordCount();
        place.record.resends = session->resends();
        place.record.seconds = (now() - place.boardStartMs) / 1000.0;
        if (failure == FailureKind::None && place.left) {
            endBoard(place, BoardRecord::Result::Passed, QString());
            break;
        }
        if (failure == FailureKind::None) {
            // The upload passed: what does the board say now?
            place.phase = Place::Phase::ReadingBack;
            startSession(place, true, QuietCopies);
            return;
        }
        place.record.failure = failure;
        if (failure == FailureKind::Declined)
            endBoard(place, BoardRecord::Result::Skipped, place.record.message);
        else
            endBoard(place, BoardRecord::Result::Failed, session->failureText());
        break;
    case Place::Phase::ReadingBack:
        if (failure == FailureKind::None)
            place.record.versionAfter = session->deviceVersion();
        endBoard(place, BoardRecord::Result::Passed, QString());
        if (failure == FailureKind::Silent)
            place.phase = Place::Phase::Probing; // the board started its firmware: the port is quiet
        break;
    case Place::Phase::Checking:
        place.phase = failure == FailureKind::None ? Place::Phase::Resting : Place::Phase::Probing;
        break;
    case Place::Phase::Closed:
    case Place::Phase::Resting:
        break;
    }
    if (gone) {
        close(place);
        place.left = true;
    } else if (place.phase == Place::Phase::Probing && !stopping && wantsBoards()) {
        startSession(place, false, settings.retries);
    } else if (place.phase == Place::Phase::Resting) {
        place.nextMs = now() + RestMs;
    }
    changed();
    quitWhenIdle();
}

void Station::endBoard(Place& place, BoardRecord::Result result, const QString& message)
{
    BoardRecord& record = place.record;
    record.board = ++boards;
    record.at = QDateTime::currentDateTimeUtc();
    record.station = settings.stationName;
    record.port = place.found.target.shown;
    record.device = place.found.device;
    record.usb = place.found.usb;
    record.serialNumber = place.found.serialNumber;
    record.result = result;
    record.message = message;
    if (result == BoardRecord::Result::Failed) {
        ++counts.failed;
        if (firstFailure == FailureKind::None)
            firstFailure = record.failure;
    } else if (result == BoardRecord::Result::Passed) {
        ++counts.passed;
    } else {
        ++counts.skipped;
    }
    place.phase = Place::Phase::Resting;
    observer.boardEnded(record);
    if (observer.mustStop()) {
        stopping = true;
        if (firstFailure == FailureKind::None)
            firstFailure = FailureKind::File;
    }
}

bool Station::wantsBoards() const
{
    if (stopping)
        return false;
    if (settings.count == 0)
        return true;
    const int inHand = int(std::count_if(places.begin(), places.end(), [](const auto& each) { return each.second->inHand(); }));
    return counts.passed + inHand < settings.count;
}

void Station::quitWhenIdle()
{
    if (settings.count > 0 && counts.passed >= settings.count)
        stopping = true;
    if (!stopping)
        return;
    const bool inHand = std::any_of(places.begin(), places.end(), [](const auto& each) { return each.second->inHand(); });
    if (!inHand)
        loop.quit();
}

void Station::schedule()
{
    std::optional<qint64> earliest;
    for (const auto& [device, place] : places) {
        std::optional<qint64> dueMs;
        if (place->session && !place->ended)
            dueMs = place->session->nextDueMs();
        else if (!stopping && !place->left)
            dueMs = place->nextMs;
        if (dueMs)
            earliest = earliest ? std::min(*earliest, *dueMs) : *dueMs;
    }
    if (earliest)
        dueTimer.start(int(std::max<qint64>(0, *earliest - now())));
    else
        dueTimer.stop();
}

void Station::checkInterrupt()
{
    changed();
    if (RunWakeups::interruptSignal() == 0 || stopping)
        return;
    stopping = true;
    for (auto& [device, place] : places) {
        if (!place->session || place->ended)
            continue;
        place->session->interrupt();
        followUp(*place);
    }
    quitWhenIdle();
}

StationTally Station::tally() const
{
    StationTally now = counts;
    now.hours = clock.elapsed() / 3600000.0;
    for (const auto& [device, place] : places) {
        (place->inHand() ? now.uploading : now.waiting) += 1;
    }
    return now;
}

void Station::changed()
{
    observer.tallyChanged(tally());
}
