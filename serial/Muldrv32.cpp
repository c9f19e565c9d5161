#include "Muldrv32.h"

#include "ports/HeldPortText.h"
#include "SerialLogging.h"

#include <QTime>
#include <QTimerEvent>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

constexpr quint32 MinBufSize = 128;
constexpr quint32 MaxBufSize = 131072;
constexpr quintptr PollTimerId = 1;

constexpr std::array<quint32, 15> BaudRates = {
    110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000,
};

// Read time-outs that return at once with what is waiting, and a 10 ms bound
// on every write.
constexpr portio::Timeouts PortTimeouts{1, 0, 1, 0, 10};

QString portName(int port)
{
    return QStringLiteral("COM%1").arg(port);
}

// One line of the wire trace: the time, the port, the direction and the
// bytes, in hex and as text with anything unprintable shown as a dot.
QString wireLine(int port, const char* direction, const char* data, quint32 count)
{
    const QByteArray bytes = QByteArray::fromRawData(data, static_cast<qsizetype>(count));
    QByteArray text = bytes;
    // Looping by reference detaches text first, so the dots go into a copy and not into the
    // caller's buffer, which bytes merely wraps.
    for (char& c : text)
        if (c < 0x20 || c > 0x7E)
            c = '.';
    // The traced bytes go in with the last arg call, so that a "%1" among them is not taken for a
    // place marker.
    return QStringLiteral("%1 %2 %3 %4 bytes: %5  %6")
        .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")), portName(port), QLatin1String(direction))
        .arg(count)
        .arg(QLatin1String(bytes.toHex(' ')), QLatin1String(text));
}

quint32 clampBufSize(quint32 value)
{
    return std::clamp(value, MinBufSize, MaxBufSize);
}

// A 32-bit millisecond counter; callers take differences modulo 2^32.
quint32 tickCount()
{
    using namespace std::chrono;
    return static_cast<quint32>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

QByteArray PlatformTag()
{
    return QByteArray::fromStdString(portio::platformTag());
}

quint32 PlatformVersion()
{
    return portio::platformVersion();
}

quint32 BaudRateOfCode(quint8 Code)
{
    const unsigned index = Code & 0x7F;
    // Codes without a table entry (128, or low bits above 15) give 0.
    if (Code == 0 || index == 0 || index > BaudRates.size())
        return 0;
    // Codes count from 1: code 7 gives entry 6, 9600 bit/s, and so does 0x87, whose top bit is
    // masked off.
    return BaudRates[index - 1];
}

// A 2048-byte buffer gives 512. The cap of 4096 takes hold above 16384 bytes; without it the
// driver's largest buffer, 131072, gives 32768, which still fits 16 bits.
quint16 xonXoffLimit(quint32 inBufSize, const QByteArray& tag, quint32 version)
{
    const quint32 quarter = inBufSize / 4;
    if (tag == "WNT" && version >= 0x40000)
        return static_cast<quint16>(std::min<quint32>(quarter, 4096));
    return static_cast<quint16>(quarter);
}

TMultiCommPortDriver::TMultiCommPortDriver(QObject* Owner)
    : QObject(Owner)
{
    // PortEntry gives Handle and BaudCode no defaults, so both must be set before anything tests
    // them. Code 7 stands for 9600 bit/s.
    for (PortEntry& port : Ports) {
        port.Handle = portio::InvalidHandle;
        port.BaudCode = 7;
    }
    // One entry more than there are ports, so that ReceivedText is indexed by the port number
    // itself, while Ports is indexed by the number minus 1.
    ReceivedText.reserve(MaxPortNumber + 1);
    for (int n = 0; n <= MaxPortNumber; ++n)
        ReceivedText.append(QByteArray());
}

TMultiCommPortDriver::~TMultiCommPortDriver()
{
    for (int n = 1; n <= MaxPortNumber; ++n)
        ClosePort(n);
}

TMultiCommPortDriver::PortEntry* TMultiCommPortDriver::Entry(int Port)
{
    if (Port < 1 || Port > MaxPortNumber)
        return nullptr;
    return &Ports[Port - 1];
}

const TMultiCommPortDriver::PortEntry* TMultiCommPortDriver::Entry(int Port) const
{
    return const_cast<TMultiCommPortDriver*>(this)->Entry(Port);
}

void TMultiCommPortDriver::StartPolling()
{
    if (!FPollOnTimer)
        return;
    NextPoll = QDeadlineTimer(FPollingDelay, Qt::PreciseTimer);
    PollTimer.start(FPollingDelay, Qt::PreciseTimer, this);
}

void TMultiCommPortDriver::SetPollOnTimer(bool On)
{
    FPollOnTimer = On;
    if (!On)
        PollTimer.stop();
    else if (!PollTimer.isActive() && AnyPortOpen())
        StartPolling();
}

int TMultiCommPortDriver::ReadinessDescriptor(int Port) const
{
    const PortEntry* port = Entry(Port);
    return port && port->Handle != portio::InvalidHandle ? portio::readinessDescriptor(port->Handle) : -1;
}

void* TMultiCommPortDriver::ReadinessEvent(int Port) const
{
    const PortEntry* port = Entry(Port);
    return port && port->Handle != portio::InvalidHandle ? portio::readinessEvent(port->Handle) : nullptr;
}

void TMultiCommPortDriver::AwaitInput(int Port)
{
    PortEntry* port = Entry(Port);
    if (FPollOnTimer || port->Handle == portio::InvalidHandle || portio::awaitInput(port->Handle))
        return;
    // The port cannot be waited on: the timer polls every port instead.
    NoteFailure(Port, "wait for input");
    SetPollOnTimer(true);
}

void TMultiCommPortDriver::ContinuePolling()
{
    // Due one period after the previous tick was due, so that the ticks keep
    // their pace; after a long block the next one comes at once, and the pace
    // starts again from there rather than catching up with a burst.
    NextPoll += FPollingDelay;
    // With a 50 ms delay, a tick due at 100 but handled at 120 leaves 30 ms to the next, due at
    // 150. Handled at 180, it finds 150 already past, so the next tick comes at once and the one
    // after it is counted from 180.
    if (NextPoll.hasExpired())
        NextPoll = QDeadlineTimer(0, Qt::PreciseTimer);
    PollTimer.start(static_cast<int>(NextPoll.remainingTime()), Qt::PreciseTimer, this);
}

void TMultiCommPortDriver::SetInBufSize(quint32 Value)
{
    FInBufSize = clampBufSize(Value);
}

void TMultiCommPortDriver::SetOutBufSize(quint32 Value)
{
    FOutBufSize = clampBufSize(Value);
}

void TMultiCommPortDriver::SetPollingDelay(quint16 Value)
{
    // A Qt timer with a period of 0 fires on every pass of the event loop, so 1 ms is the shortest
    // delay taken.
    if (Value == 0)
        Value = 1;
    if (Value == FPollingDelay)
        return;
    PollTimer.stop();
    FPollingDelay = Value;
    StartPolling();
}

// Entry 0 of Codes belongs to port 1. The codes are only stored here and are read when settings
// are next applied.
void TMultiCommPortDriver::SetBaudCodes(const std::array<quint8, MaxPortNumber>& Codes)
{
    for (int i = 0; i < MaxPortNumber; ++i)
        Ports[i].BaudCode = Codes[i];
}

bool TMultiCommPortDriver::IsPortOpen(int Port) const
{
    const PortEntry* port = Entry(Port);
    return port && port->Handle != portio::InvalidHandle;
}

bool TMultiCommPortDriver::OpenPort(int Port)
{
    return OpenLocation(Port, portName(Port), [Port] { return portio::portLocation(Port); });
}

bool TMultiCommPortDriver::OpenDevice(int Port, const QString& Name)
{
    return OpenLocation(Port, Name, [&Name] { return portio::systemLocation(Name.toStdString()); });
}

bool TMultiCommPortDriver::OpenLocation(int Port, const QString& Shown, const std::function<std::string()>& Location)
{
    PortEntry* port = Entry(Port);
    if (!port)
        return false;
    if (port->Handle != portio::InvalidHandle)
        return true;
    const std::string location = Location();
    port->Failure = portio::Error{};
    port->Device = QString::fromStdString(portio::locationName(location));
    // A user that sleeps between polls needs a port it can wait on.
    port->Handle = portio::openLocation(location, FPollOnTimer ? portio::OpenMode::Synchronous : portio::OpenMode::Waitable);
    if (port->Handle == portio::InvalidHandle) {
        NoteFailure(Port, "open", Shown);
        return false;
    }
    qCDebug(lcSerial).noquote() << portName(Port) << "opened:" << port->Device;
    if (!ApplyPortSettings(Port)) {
        ClosePort(Port);
        return false;
    }
    if (!portio::setTimeouts(port->Handle, PortTimeouts))
        NoteFailure(Port, "set the time-outs");
    StartPolling();
    AwaitInput(Port);
    return true;
}

void TMultiCommPortDriver::ClosePort(int Port)
{
    if (PortEntry* port = Entry(Port); port && port->Handle != portio::InvalidHandle) {
        portio::close(port->Handle);
        port->Handle = portio::InvalidHandle;
        qCDebug(lcSerial).noquote() << portName(Port) << "closed";
    }
    if (!AnyPortOpen())
        PollTimer.stop();
}

bool TMultiCommPortDriver::AnyPortOpen() const
{
    return std::any_of(Ports.begin(), Ports.end(), [](const PortEntry& p) { return p.Handle != portio::InvalidHandle; });
}

// Stops at the first step that fails, without undoing the earlier ones or closing the port;
// closing is left to the caller. Both queues are purged on the way, so calling this on a port in
// use discards input not yet polled and output not yet sent.
bool TMultiCommPortDriver::ApplyPortSettings(int Port)
{
    PortEntry* port = Entry(Port);
    if (!port || port->Handle == portio::InvalidHandle)
        return false;

    portio::LineSettings settings;
    settings.baudRate = BaudRateOfCode(port->BaudCode);
    settings.outxCtsFlow = FHwFlow == hfRTSCTS;
    settings.dtrControl = FEnableDTROnOpen ? portio::DtrEnable : portio::DtrDisable;
    settings.rtsControl = FHwFlow == hfNONE        ? portio::RtsDisable
                          : FHwFlow == hfNONERTSON ? portio::RtsEnable
                                                   : portio::RtsHandshake;
    settings.outX = settings.inX = FSwFlow == sfXONXOFF;
    settings.xonLim = settings.xoffLim = xonXoffLimit(FInBufSize, PlatformTag(), PlatformVersion());
    // db5BITS is 0 and db8BITS is 3, so adding 5 gives the real number of data bits. The parity
    // and stop bit enums already use the numbering of LineSettings and pass unchanged.
    settings.byteSize = static_cast<quint8>(FDataBits + 5);
    settings.parity = FParity;
    settings.stopBits = FStopBits;

    if (!portio::applyLineSettings(port->Handle, settings)) {
        NoteFailure(Port, "set the line settings");
        return false;
    }
    if (!PurgePort(true, true, Port))
        return false;
    if (!portio::setupQueues(port->Handle, FInBufSize, FOutBufSize)) {
        NoteFailure(Port, "size the queues");
        return false;
    }
    qCDebug(lcSerial).noquote() << portName(Port) << "settings:"
                                << QStringLiteral("%1; queues of %2 bytes in, %3 out")
                                       .arg(QString::fromStdString(portio::describe(settings)))
                                       .arg(FInBufSize)
                                       .arg(FOutBufSize);
    return true;
}

bool TMultiCommPortDriver::PurgePort(bool Input, bool Output, int Port)
{
    const PortEntry* port = Entry(Port);
    if (!port || port->Handle == portio::InvalidHandle)
        return false;
    quint32 flags = 0;
    if (Output)
        flags |= portio::PurgeTxAbort | portio::PurgeTxClear;
    if (Input)
        flags |= portio::PurgeRxAbort | portio::PurgeRxClear;
    if (!portio::purge(port->Handle, flags)) {
        NoteFailure(Port, "purge");
        return false;
    }
    return true;
}

portio::Error TMultiCommPortDriver::LastError(int Port) const
{
    const PortEntry* port = Entry(Port);
    return port ? port->Failure : portio::Error{};
}

void TMultiCommPortDriver::NoteFailure(int Port, const char* Action, const QString& Shown)
{
    portio::Error error = portio::lastError();
    PortEntry& port = *Entry(Port);
    QString reason = QString::fromLocal8Bit(error.text);
    if (error.kind == portio::ErrorKind::Busy && !Shown.isEmpty())
        reason = heldPortText(Shown, reason);
    if (error.kind != port.Failure.kind || error.code != port.Failure.code)
        qCInfo(lcSerial).noquote() << portName(Port) << port.Device
                                   << QStringLiteral("could not %1: %2 (%3)").arg(QLatin1String(Action), reason).arg(error.code);
    port.Failure = std::move(error);
}

// Judges by the recorded Failure and makes no call to the device, so NoteFailure has to run before
// it.
bool TMultiCommPortDriver::CloseIfGone(int Port)
{
    const PortEntry* port = Entry(Port);
    if (!port || port->Handle == portio::InvalidHandle || port->Failure.kind != portio::ErrorKind::DeviceGone)
        return false;
    ClosePort(Port);
    return true;
}

quint16 TMultiCommPortDriver::OutputRoom(int Port) const
{
    const PortEntry* port = Entry(Port);
    if (!port || port->Handle == portio::InvalidHandle)
        return 65535;
    const portio::QueueCounts counts = portio::queueCounts(port->Handle);
    // An unreadable queue counts as empty: the bounded write still limits
    // what goes out, and it reports a vanished device.
    const quint32 queued = counts.ok ? counts.outQueue : 0;
    // This test also keeps the unsigned subtraction below from wrapping. Room is counted against
    // the configured size: 500 bytes queued of 2048 leave 1548, and an empty queue of 131072
    // reports 65535, the most the return type holds.
    if (queued >= FOutBufSize)
        return 0;
    return static_cast<quint16>(std::min<quint32>(FOutBufSize - queued, 65535));
}

quint8 TMultiCommPortDriver::ModemLines(int Port) const
{
    const PortEntry* port = Entry(Port);
    std::uint32_t status = 0;
    if (!port || port->Handle == portio::InvalidHandle || !portio::modemStatus(port->Handle, status))
        return 0;
    // Moves status bits 4 to 7 down to the TModemLine bits: 0x30 becomes 3, mlCTS and mlDSR. A
    // closed port or an unreadable status gives 0 too, the same as no line raised.
    return static_cast<quint8>((status >> 4) & 0x0F);
}

// Blocks the caller and returns how many bytes the port layer accepted, which may be fewer than
// Count. FOutputTimeout limits the time without progress and not the whole call, so a long text on
// a slow line may take far longer than 500 ms.
quint32 TMultiCommPortDriver::WriteBytes(const void* Data, quint32 Count, int Port)
{
    quint32 total = 0;
    if (!IsPortOpen(Port))
        return 0;
    const auto* bytes = static_cast<const char*>(Data);
    quint32 lastProgress = tickCount();
    while (Count > 0) {
        const quint16 room = OutputRoom(Port);
        if (room > 0) {
            // With the check switched on, no raised modem line ends the write at once, without
            // waiting for the time-out.
            if (FCheckLineStatus && ModemLines(Port) == 0)
                return total;
            const quint32 piece = std::min<quint32>(room, Count);
            const portio::WriteResult result = portio::write(Entry(Port)->Handle, bytes, piece);
            if (result.failed)
                NoteFailure(Port, "write");
            // Accepted bytes are counted before a vanished device is considered, so the total
            // stays right when a write fails halfway. Of 3000 bytes, an empty queue of 2048 is
            // offered 2048 first, and the other 952 follow as room appears.
            if (result.written > 0) {
                qCDebug(lcWire).noquote() << wireLine(Port, "sent", bytes, result.written);
                total += result.written;
                Count -= result.written;
                bytes += result.written;
                lastProgress = tickCount();
                continue;
            }
            // Waiting out the time-out cannot help a device that is gone.
            if (result.deviceGone) {
                // OnPortLost is not raised from here, and later polls skip the closed port, so the
                // caller learns of the loss from the short count or from IsPortOpen.
                CloseIfGone(Port);
                return total;
            }
        }
        // The unsigned difference holds across the counter's wrap: from 0xFFFFFFF0 to 0x10 it
        // gives 32 ms.
        if (static_cast<quint32>(tickCount() - lastProgress) > FOutputTimeout) {
            qCInfo(lcSerial).noquote() << portName(Port)
                                       << QStringLiteral("write timed out with %1 bytes left unsent").arg(Count);
            return total;
        }
    }
    return total;
}

QByteArray TMultiCommPortDriver::TakeReceived(int Port)
{
    if (Port < 1 || Port > MaxPortNumber)
        return QByteArray();
    return std::exchange(ReceivedText[Port], QByteArray());
}

// False may still mean that the first part went out, so sending the same text again can repeat it.
// Empty text gives true even on a closed port.
bool TMultiCommPortDriver::WriteText(const QByteArray& Text, int Port)
{
    return WriteBytes(Text.constData(), static_cast<quint32>(Text.size()), Port)
           == static_cast<quint32>(Text.size());
}

void TMultiCommPortDriver::PollPorts(TPollMessage& Message)
{
    if (Message.Msg != WM_TIMER_MESSAGE) {
        // Only the timer's tick polls; any other message is answered with
        // 0 and changes nothing.
        Message.Result = 0;
        return;
    }
    for (int n = 1; n <= MaxPortNumber; ++n) {
        PortEntry& port = Ports[n - 1];
        if (port.Handle == portio::InvalidHandle)
            continue;
        const portio::QueueCounts counts = portio::queueCounts(port.Handle);
        if (!counts.ok) {
            NoteFailure(n, "read the queue counts");
            LoseIfGone(n);
            continue;
        }
        if (counts.inQueue == 0) {
            if (FOnNothingReceived) {
                const TNothingReceivedEvent handler = FOnNothingReceived;
                handler(this, n);
            }
            continue;
        }
        // Made on a port's first input, so that the 256 ports cost nothing
        // until they receive; it follows a later change of InBufSize.
        if (port.ReceiveBuffer.size() != static_cast<qsizetype>(FInBufSize))
            port.ReceiveBuffer = QByteArray(static_cast<qsizetype>(FInBufSize), Qt::Uninitialized);
        const quint32 wanted = std::min<quint32>(counts.inQueue, FInBufSize);
        char* buffer = port.ReceiveBuffer.data();
        const std::int64_t got = portio::read(port.Handle, buffer, wanted);
        if (got < 0) {
            NoteFailure(n, "read");
            LoseIfGone(n);
        }
        if (got <= 0)
            continue;
        qCDebug(lcWire).noquote() << wireLine(n, FOnReceiveData ? "received" : "received and dropped", buffer,
                                              static_cast<quint32>(got));
        if (!FOnReceiveData)
            continue;
        ReceivedText[n].append(buffer, static_cast<qsizetype>(got));
        // A copy, so that a handler may replace OnReceiveData while it runs.
        const TReceiveDataEvent handler = FOnReceiveData;
        handler(this, buffer, static_cast<quint32>(got));
    }
    for (int n = 1; n <= MaxPortNumber; ++n)
        AwaitInput(n);
}

void TMultiCommPortDriver::LoseIfGone(int Port)
{
    // CloseIfGone stands first in the condition so that the port is closed even when no handler is
    // set.
    if (!CloseIfGone(Port) || !FOnPortLost)
        return;
    const TPortLostEvent handler = FOnPortLost;
    handler(this, Port);
}

void TMultiCommPortDriver::timerEvent(QTimerEvent* Event)
{
    if (Event->timerId() != PollTimer.timerId()) {
        QObject::timerEvent(Event);
        return;
    }
    // Qt holds a timer back while its own event runs. A fresh timer for each
    // tick lets a handler's nested event loop (a modal box) poll again.
    ContinuePolling();
    // Polling comes after the timer is set again: if a handler closes the last open port,
    // ClosePort's stop then holds. The other way round, the timer would be started again with
    // nothing open.
    TPollMessage message{WM_TIMER_MESSAGE, PollTimerId, 0, 0};
    PollPorts(message);
}
