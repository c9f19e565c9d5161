// A production line's station: it watches the ports it was given and
// uploads, without a question, to every board that appears there or whose
// bootloader starts answering on a port that stays, several at once. A
// board is flashed once: its port is not flashed again until the board has
// left (the port is gone) or the port went quiet (a board swapped on a fixed
// cable). It goes on until interrupted or until `count` boards passed.
#pragma once

#include "upload/BoardRecord.h"
#include "firmware/FirmwareSource.h"
#include "upload/RunWakeups.h"
#include "upload/UploadRun.h"
#include "upload/UploadSession.h"
#include "Muldrv32.h"
#include "PortIo.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <map>
#include <memory>

struct StationTally {
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    int expected = 0;  // --count, 0 when none
    int uploading = 0; // boards in hand
    int waiting = 0;   // ports watched without a board in hand
    double hours = 0;  // since the station started
};

class StationObserver {
public:
    virtual ~StationObserver() = default;
    virtual void boardStarted(const QString& port, const QByteArray& versionBefore) = 0;
    virtual void boardEnded(const BoardRecord& board) = 0;
    // A port's trouble that is no board's, such as a port that does not open.
    virtual void portMessage(const QString& port, const QString& message) = 0;
    virtual void tallyChanged(const StationTally& tally) = 0;
    // `kind` decided the status: the signal's, the first failed board's;
    // None for 0.
    virtual void ended(const StationTally& tally, int status, FailureKind kind) = 0;
    // Asked after each board: true ends the station as failed once the
    // boards in hand are done.
    virtual bool mustStop() const { return false; }
};

// What a station asks of the ports it watches, from whoever named them:
// qumo-upload answers from the names of -p and the system's port listing.
class StationPorts {
public:
    // A device the names reach now: one board place.
    struct Found {
        UploadRun::Target target; // as the station opens it; `shown` names it in reports
        QString device;           // the node, links resolved
        QString usb;              // vendor:product, where the system tells
        QString serialNumber;
    };

    virtual ~StationPorts() = default;
    // Every device the names reach now, each once, in the order of the names.
    virtual QList<Found> present() = 0;
    // Fills in what the system tells of the USB device behind one that is
    // new at this scan.
    virtual void describe(Found& found) = 0;
    // The words for a device that did not open.
    virtual QString openFailureReason(const Found& found, const portio::Error& failure) = 0;
};

class Station : public QObject {
    Q_OBJECT
public:
    struct Settings {
        quint8 baudCode = BootloaderProtocol::LineBaudCode;
        quint16 pollMs = 0; // 0: sleep until a port has bytes or a timer is due
        int retries = 20;
        qint64 replyWithinMs = HostExchange::defaultTurnaroundBoundMs;
        int count = 0;
        bool skipSame = false;
        bool onlyNewer = false;
        QString stationName;
    };

    Station(const FirmwareSource::Firmware& firmware, StationPorts& ports, Settings settings, StationObserver& observer);
    ~Station() override;

    // Runs until interrupted or `count` boards passed, every board in hand
    // finished; gives the exit status (1 when a board failed).
    int exec();
    // The watch's scan period.
    static constexpr int ScanMs = 250;

private:
    struct Place;

    void scan();
    void open(const StationPorts::Found& found);
    void close(Place& place);
    void received();
    void due();
    void lost(int number);
    void startSession(Place& place, bool versionOnly, int retries);
    void followUp(Place& place);
    void sessionEnded(Place& place);
    void decide(Place& place);
    void endBoard(Place& place, BoardRecord::Result result, const QString& message);
    void schedule();
    void checkInterrupt();
    void changed();
    void quitWhenIdle();
    bool wantsBoards() const;
    int freeNumber() const;
    StationTally tally() const;
    qint64 now() const { return clock.elapsed(); }

    const FirmwareSource::Firmware& firmware;
    StationPorts& ports;
    Settings settings;
    StationObserver& observer;
    TMultiCommPortDriver driver;
    RunWakeups wakeups;
    std::map<QString, std::unique_ptr<Place>> places; // by device
    StationTally counts;
    int boards = 0;
    bool stopping = false;
    FailureKind firstFailure = FailureKind::None;
    QTimer scanTimer;
    QTimer dueTimer;
    QElapsedTimer clock;
    QEventLoop loop;
};
