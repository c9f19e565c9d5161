// Uploads to several ports at once on one driver, each port with its own
// UploadSession: the driver's polling brings the replies, one timer serves
// every session's next due time, and a failing port never stops the others.
#pragma once

#include "firmware/FirmwareSource.h"
#include "Muldrv32.h"
#include "PortIo.h"
#include "upload/RunObserver.h"
#include "upload/RunWakeups.h"
#include "upload/UploadSession.h"
#include "upload/VersionOrder.h"

#include <QElapsedTimer>
#include <QObject>
#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class UploadRun : public QObject {
    Q_OBJECT
public:
    // A port to open, its name already resolved by whoever named it.
    struct Target {
        QString shown; // as reports name it
        int number = 0; // the COM number, or 0: open devicePath
        QString devicePath;
    };

    struct Options {
        quint8 baudCode = BootloaderProtocol::LineBaudCode;
        // 0: sleep until a port has bytes or a timer is due; otherwise poll
        // every port each pollMs, as the window's driver does.
        quint16 pollMs = 0;
        UploadSession::Settings session;
        // Asked for each port whose device answered the version query;
        // empty: upload without asking.
        std::function<bool(const PortReport& port)> confirm;
        // The words for a target that did not open, by its place among the
        // targets; empty: the system's own words.
        std::function<QString(int target, const portio::Error& failure)> openFailureReason;
        // Decides before the question: a board it leaves alone is skipped,
        // nothing sent to it after the version query.
        VersionPolicy policy;
    };

    UploadRun(const FirmwareSource::Firmware& firmware, Options options, RunObserver& observer);
    ~UploadRun() override;

    // The driver as qumo-upload opens ports, here and in the station: every
    // port at `baudCode`, no flow control, DTR not raised on opening.
    static void setUpDriver(TMultiCommPortDriver& driver, quint8 baudCode);

    // Opens the ports and runs until every port is done or failed, or
    // interrupted() is set; gives the exit status.
    int exec(const QList<Target>& targets);

private:
    struct Port;

    void open(const QList<Target>& targets);
    void received();
    void due();
    void lost(int portNumber);
    // What a session's events leave to do once its call has returned: end
    // the port, or answer or ask the question.
    void followUp(Port& port);
    void askWhenAllAnswered();
    void finish(Port& port);
    void schedule();
    void checkInterrupt();
    PortReport report(const Port& port) const;
    bool write(Port& port, const QByteArray& bytes);
    qint64 now() const { return clock.elapsed(); }

    const FirmwareSource::Firmware& firmware;
    Options options;
    RunObserver& observer;
    TMultiCommPortDriver driver;
    RunWakeups wakeups;
    std::vector<std::unique_ptr<Port>> ports;
    QTimer dueTimer;
    QElapsedTimer clock;
    QEventLoop* loop = nullptr;
    bool asking = false;
};
