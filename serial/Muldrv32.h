// TMultiCommPortDriver: drives up to 256 serial ports, COM1 to COM256, by
// number. It applies one shared set of line settings, polls every open port
// on a timer and reports what arrives through OnReceiveData, and writes
// bytes paced by the free room of a port's output queue. A port whose device
// went away is closed, and a poll that finds it says so through OnPortLost.
#pragma once

#include "PortIo.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QByteArrayList>
#include <QDeadlineTimer>
#include <QObject>

#include <array>
#include <functional>

enum TDataBits : quint8 { db5BITS = 0, db6BITS = 1, db7BITS = 2, db8BITS = 3 };
enum TStopBits : quint8 { sb1BITS = 0, sb1HALFBITS = 1, sb2BITS = 2 };
enum TParity : quint8 { ptNONE = 0, ptODD = 1, ptEVEN = 2, ptMARK = 3, ptSPACE = 4 };
enum THwFlowControl : quint8 { hfNONE = 0, hfNONERTSON = 1, hfRTSCTS = 2 };
enum TSwFlowControl : quint8 { sfNONE = 0, sfXONXOFF = 1 };

// Raised once per read of one port; DataPtr points into that port's receive
// buffer and stays valid until the handler returns or runs an event loop.
using TReceiveDataEvent = std::function<void(QObject* Sender, const void* DataPtr, quint32 DataSize)>;

// Raised by a poll that finds a port's device gone (unplugged, hung up). The
// driver has closed the port by then; LastError tells what the system said.
using TPortLostEvent = std::function<void(QObject* Sender, int Port)>;

// Raised by a poll that found nothing in an open port's input queue: every
// byte that reached the port before that poll has been raised already.
using TNothingReceivedEvent = std::function<void(QObject* Sender, int Port)>;

// The modem input lines that ModemLines reports, one bit each.
enum TModemLine : quint8 { mlCTS = 1, mlDSR = 2, mlRI = 4, mlRLSD = 8 };

// A message of the polling receiver: the timer's tick, or anything else.
struct TPollMessage {
    quint32 Msg = 0;
    quintptr WParam = 0; // the timer identifier for a timer message
    qintptr LParam = 0;
    qintptr Result = 0;
};
inline constexpr quint32 WM_TIMER_MESSAGE = 0x0113;

inline constexpr int MaxPortNumber = 256;

class TMultiCommPortDriver : public QObject {
    Q_OBJECT
public:
    explicit TMultiCommPortDriver(QObject* Owner = nullptr);
    ~TMultiCommPortDriver() override;

    // Received bytes per port: entry n for COMn, entry 0 unused. The driver
    // only appends; its user takes replies off the front.
    QByteArrayList ReceivedText;

    void SetBaudCodes(const std::array<quint8, MaxPortNumber>& Codes);
    bool OpenPort(int Port);
    // Opens the device that Name gives, a path or a name as the system knows
    // it ("ttyUSB0", "COM3"), as port Port, and otherwise as OpenPort does:
    // for a program that is handed devices rather than COM numbers.
    bool OpenDevice(int Port, const QString& Name);
    void ClosePort(int Port);
    bool IsPortOpen(int Port) const;
    bool ApplyPortSettings(int Port);
    bool PurgePort(bool Input, bool Output, int Port);
    quint16 OutputRoom(int Port) const;
    quint8 ModemLines(int Port) const;
    // Why the port last failed, as the system put it: the failure of the
    // latest OpenPort, or of a read, write or purge since the port opened.
    // Kind None while nothing failed. It outlives ClosePort, so that a
    // refused OpenPort can be explained; the next OpenPort starts it afresh.
    portio::Error LastError(int Port) const;
    // What Port received since the last take, leaving its ReceivedText
    // entry empty: for a user that wants every byte once, as it arrived.
    QByteArray TakeReceived(int Port);
    quint32 WriteBytes(const void* Data, quint32 Count, int Port);
    bool WriteText(const QByteArray& Text, int Port);
    void PollPorts(TPollMessage& Message);

    // Off: the driver's own timer stays stopped and its user calls PollPorts
    // when a port's ReadinessDescriptor is readable, so that an idle run
    // sleeps. On by default, as the window polls.
    void SetPollOnTimer(bool On);
    // What the port layer gives to wait on for the port's input; -1 for a
    // closed port or a system without one.
    int ReadinessDescriptor(int Port) const;
    // The same on Windows: the event (a HANDLE) that the port layer signals
    // when the port has input; null while the driver polls on its timer,
    // for a closed port, or where descriptors serve.
    void* ReadinessEvent(int Port) const;

    // Whether the polling timer runs: the timer is the driver's own and
    // private, so this is how its users and tests see it.
    bool IsPolling() const { return PollTimer.isActive(); }

    TDataBits DataBits() const { return FDataBits; }
    void SetDataBits(TDataBits Value) { FDataBits = Value; }
    TStopBits StopBits() const { return FStopBits; }
    void SetStopBits(TStopBits Value) { FStopBits = Value; }
    TParity Parity() const { return FParity; }
    void SetParity(TParity Value) { FParity = Value; }
    THwFlowControl HwFlow() const { return FHwFlow; }
    void SetHwFlow(THwFlowControl Value) { FHwFlow = Value; }
    TSwFlowControl SwFlow() const { return FSwFlow; }
    void SetSwFlow(TSwFlowControl Value) { FSwFlow = Value; }
    quint32 InBufSize() const { return FInBufSize; }
    void SetInBufSize(quint32 Value);
    quint32 OutBufSize() const { return FOutBufSize; }
    void SetOutBufSize(quint32 Value);
    quint16 PollingDelay() const { return FPollingDelay; }
    void SetPollingDelay(quint16 Value);
    bool EnableDTROnOpen() const { return FEnableDTROnOpen; }
    void SetEnableDTROnOpen(bool Value) { FEnableDTROnOpen = Value; }
    quint16 OutputTimeout() const { return FOutputTimeout; }
    void SetOutputTimeout(quint16 Value) { FOutputTimeout = Value; }
    bool CheckLineStatus() const { return FCheckLineStatus; }
    void SetCheckLineStatus(bool Value) { FCheckLineStatus = Value; }
    const TReceiveDataEvent& OnReceiveData() const { return FOnReceiveData; }
    void SetOnReceiveData(TReceiveDataEvent Handler) { FOnReceiveData = std::move(Handler); }
    const TPortLostEvent& OnPortLost() const { return FOnPortLost; }
    void SetOnPortLost(TPortLostEvent Handler) { FOnPortLost = std::move(Handler); }
    void SetOnNothingReceived(TNothingReceivedEvent Handler) { FOnNothingReceived = std::move(Handler); }

protected:
    void timerEvent(QTimerEvent* Event) override;

private:
    struct PortEntry {
        portio::Handle Handle;
        quint8 BaudCode;
        QByteArray ReceiveBuffer;
        portio::Error Failure;
        QString Device; // what the port's name led to when it was last opened
    };

    // The entry of a port number, or nullptr outside 1..256: such numbers
    // touch nothing and behave as a closed port.
    PortEntry* Entry(int Port);
    const PortEntry* Entry(int Port) const;
    // Keeps the port layer's error of a call on the port that just failed,
    // and traces it unless it repeats the one kept; a port held by another
    // program is named as `Shown`.
    void NoteFailure(int Port, const char* Action, const QString& Shown = QString());
    // With the timer off: the port's readiness is set to signal its next input.
    void AwaitInput(int Port);
    bool AnyPortOpen() const;
    // Closes the port when its last failure says the device is gone: no
    // later call could reach it, and polling it would only fail again.
    bool CloseIfGone(int Port);
    // The same from a poll, which also raises OnPortLost.
    void LoseIfGone(int Port);
    // OpenPort's steps, for the device at the location that Location gives;
    // it is asked only when the port is to be opened.
    bool OpenLocation(int Port, const QString& Shown, const std::function<std::string()>& Location);
    void StartPolling();
    void ContinuePolling();

    std::array<PortEntry, MaxPortNumber> Ports;
    QBasicTimer PollTimer;
    QDeadlineTimer NextPoll;

    TDataBits FDataBits = db8BITS;
    TStopBits FStopBits = sb1BITS;
    TParity FParity = ptNONE;
    THwFlowControl FHwFlow = hfNONERTSON;
    TSwFlowControl FSwFlow = sfNONE;
    quint32 FInBufSize = 2048;
    quint32 FOutBufSize = 2048;
    quint16 FPollingDelay = 50;
    bool FEnableDTROnOpen = true;
    quint16 FOutputTimeout = 500;
    bool FCheckLineStatus = false;
    bool FPollOnTimer = true;
    TReceiveDataEvent FOnReceiveData;
    TPortLostEvent FOnPortLost;
    TNothingReceivedEvent FOnNothingReceived;
};

// The running platform as the XON/XOFF limit rule asks for it.
QByteArray PlatformTag();
quint32 PlatformVersion();
// Bits per second of a baud code: 0 for 0, otherwise by its low seven bits.
quint32 BaudRateOfCode(quint8 Code);
// The XON and XOFF limit for a receive buffer size on a given platform.
quint16 xonXoffLimit(quint32 inBufSize, const QByteArray& tag, quint32 version);
