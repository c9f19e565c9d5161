#include "app/steps/UploadSteps.h"

#include <QString>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

using namespace BootloaderProtocol;

namespace {

// Versions longer than this are cut in the confirmation box, so that its
// question is never lost to an absurd reply.
constexpr qsizetype LongestVersionInBox = 200;

// What a list says of an index it does not hold.
std::out_of_range ListIndexError(qint32 Index)
{
    return std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
}

QByteArray ShownVersion(const QByteArray& Version)
{
    if (Version.size() <= LongestVersionInBox)
        return Version;
    return Version.left(LongestVersionInBox) + "...";
}

} // namespace

void UploadSteps::uploadClicked(Window& window)
{
    window.resetProgress();
    sendItem(Item::VersionQuery, VersionQuery, window);
}

void UploadSteps::instantUploadClicked(Window& window)
{
    if (!hasFirmwareRecords(window))
        return;
    window.resetProgress();
    startRecords(window);
}

void UploadSteps::forceUploadClicked(Window& window)
{
    if (hasFirmwareRecords(window))
        startRecords(window);
}

void UploadSteps::disconnected(Window& window)
{
    window.setTimerEnabled(false);
    Exchange.close();
    UploadActive = false;
}

void UploadSteps::fileChanged(Window& window)
{
    UploadActive = false;
    window.setTimerEnabled(false);
    Exchange.close();
    Sent = RecordsSent::None;
    RecordIndex = 0;
}

void UploadSteps::sendCommand(const QByteArray& bytes, Window& window, bool forDoubt)
{
    LastCommand = bytes;
    window.write(bytes);
    // Once written: the device's time to answer starts no earlier.
    Exchange.sent(window.elapsedMs(), forDoubt);
    window.setTimerEnabled(true);
}

void UploadSteps::sendItem(Item what, const QByteArray& bytes, Window& window)
{
    Exchange.begin(what);
    DoubtCopies = 0;
    QuietLine = false;
    sendCommand(bytes, window);
}

void UploadSteps::timerTicked(Window& window)
{
    // A device seen to be slow still works on the copies sent: more of them
    // would only queue up behind. A line left quiet stays quiet.
    if (leavingLineQuiet() || Exchange.holdsCopyBack(window.elapsedMs()))
        return;
    Exchange.silenceOutlasted();
    sendCommand(LastCommand, window);
}

void UploadSteps::received(QByteArray& received, Window& window)
{
    Exchange.received(received, window.elapsedMs());
}

void UploadSteps::nothingReceived(QByteArray& received, Window& window)
{
    // Only the poll that can end a quiet line counts as a read here, so
    // that the lines after it are judged as any other read would have them.
    const qint64 nowMs = window.elapsedMs();
    const std::optional<qint64> quietAt = Exchange.quietAtMs();
    if (!leavingLineQuiet() || (quietAt && nowMs < *quietAt))
        return;
    Exchange.received(received, nowMs);
}

bool UploadSteps::endQuietLineIfOver(Window& window)
{
    if (!leavingLineQuiet())
        return false;
    // A read since the end, with nothing in it that answers: no copy sent
    // before can be answered any more.
    if (const std::optional<qint64> quietAt = Exchange.quietAtMs(); quietAt && Exchange.lastReadMs() < *quietAt)
        return false;
    const qint64 nowMs = window.elapsedMs();
    QuietLine = false;
    DoubtSinceMs = -1;
    // No copy can be answered, so what waits unfinished is noise; left
    // there, it would spoil the next reply, as stray bytes that came
    // while the line was quiet would spoil every one after it.
    window.discardUnfinishedLine();
    switch (Exchange.settle(nowMs)) {
    case HostExchange::Verdict::Taken:
        window.setTimerEnabled(false);
        taken(Exchange.answerLine(), window);
        break;
    case HostExchange::Verdict::Stale:
        break;
    default:
        window.setTimerEnabled(false);
        sendCommand(LastCommand, window);
        break;
    }
    return true;
}

UploadSteps::Next UploadSteps::proceed(Window& window)
{
    // Lines taken by an earlier read whose handling waits for its box come first.
    for (;;) {
        if (std::exchange(boxAsked, false))
            return Next::ShowBox;
        if (pauseAsked)
            return Next::Pause;
        const std::optional<HostExchange::Reply> reply = Exchange.nextReply();
        if (reply)
            actOnReply(*reply, window);
        else if (!endQuietLineIfOver(window))
            return Next::Nothing;
    }
}

void UploadSteps::actOnReply(const HostExchange::Reply& reply, Window& window)
{
    using Verdict = HostExchange::Verdict;
    switch (reply.verdict) {
    case Verdict::Taken:
        window.setTimerEnabled(false);
        if (!Exchange.quietAtMs())
            DoubtSinceMs = -1;
        taken(reply.line, window);
        break;
    case Verdict::Refused:
        // A refused command goes out again as it is, never a record instead.
        window.setTimerEnabled(false);
        sendCommand(LastCommand, window);
        break;
    case Verdict::Ambiguous:
        // The line may be a late answer to a copy sent before. A copy at
        // once lets its answer decide; once the doubt outlasts a few, the
        // line is left quiet until nothing else can be answered, which ends
        // every reading where the device is behind. Copies without end
        // would be lost too, and each left every record after it a copy more.
        // Each such copy costs the window a poll or more, so doubt carried as
        // long as a quiet line lasts is settled by one.
        if (leavingLineQuiet())
            break;
        if (DoubtSinceMs < 0)
            DoubtSinceMs = window.elapsedMs();
        if (DoubtCopies < HostExchange::doubtCopiesBeforeQuietLine
            && window.elapsedMs() - DoubtSinceMs < Exchange.turnaroundBoundMs()) {
            ++DoubtCopies;
            window.setTimerEnabled(false);
            sendCommand(LastCommand, window, true);
        } else {
            QuietLine = true;
        }
        break;
    case Verdict::Foreign:
        // The device spoke unasked: its version asks the question again and
        // its programming mode starts the records, as they always did, but
        // never while the question is open or the records are under way:
        // nothing but records goes out then. Nor does its version ask again
        // once the person has said Yes: one click asks once. Acknowledgements
        // of nothing are not counted, and nothing unasked stops the
        // retransmission.
        if (asking() || (UploadActive && Sent == RecordsSent::ThisUpload))
            break;
        if ((reply.kind == ReplyKind::Version && !UploadActive)
            || (reply.kind == ReplyKind::ProgrammingMode && UploadActive && hasFirmwareRecords(window))) {
            window.setTimerEnabled(false);
            taken(reply.line, window);
        }
        break;
    case Verdict::Waiting:
        // The device is answering copies sent before: the next copy waits a
        // whole interval again. A line it cannot read may be noise, and
        // noise must not hold the retransmission off.
        if (reply.kind != ReplyKind::Ignored) {
            window.setTimerEnabled(false);
            window.setTimerEnabled(true);
        }
        break;
    case Verdict::Stale:
        break;
    }
}

void UploadSteps::taken(const QByteArray& line, Window& window)
{
    switch (kindOf(line)) {
    case ReplyKind::Version:
        versionReply(deviceVersion(line), window);
        break;
    case ReplyKind::ProgrammingMode:
        if (UploadActive && hasFirmwareRecords(window))
            startRecords(window);
        break;
    case ReplyKind::Acknowledgement:
        if (UploadActive && Sent == RecordsSent::ThisUpload)
            acknowledgement(window);
        break;
    case ReplyKind::NegativeAcknowledgement:
    case ReplyKind::Ignored:
        break;
    }
}

void UploadSteps::versionReply(const QByteArray& deviceVersion, Window& window)
{
    // Nothing is outstanding while the person decides.
    Exchange.close();
    window.setUploadEnabled(false);
    window.showVersion("Curent version: " + deviceVersion);
    ask(Box::Confirmation, confirmationText(ShownVersion(deviceVersion), ShownVersion(window.newVersion())));
}

void UploadSteps::boxClosed(bool yes, Window& window)
{
    const Box closed = boxes.back();
    boxes.pop_back();
    switch (closed) {
    case Box::Confirmation:
        if (!yes) {
            window.setUploadEnabled(true);
            return;
        }
        // A new upload: what went out before cannot be confirmed by its replies.
        if (Sent == RecordsSent::ThisUpload)
            Sent = RecordsSent::EarlierUpload;
        UploadActive = true;
        sendItem(Item::ProgrammingMode, ProgrammingModeCommand, window);
        break;
    case Box::Completion:
        window.resetProgress();
        window.setUploadEnabled(true);
        window.focusUpload();
        break;
    }
}

void UploadSteps::startRecords(Window&)
{
    // Every way of starting the records counts the acknowledgements that follow.
    UploadActive = true;
    Sent = RecordsSent::ThisUpload;
    RecordIndex = 0;
    pauseAsked = true;
}

void UploadSteps::pauseOver(Window& window)
{
    pauseAsked = false;
    sendItem(Item::Record, recordAt(window, 0), window);
}

void UploadSteps::acknowledgement(Window& window)
{
    window.stepProgress();
    // Entries 0 to Count - 2 are the records; the last entry is the version line.
    const qsizetype LastRecord = window.firmwareLines().size() - 2;
    if (RecordIndex > LastRecord)
        throw ListIndexError(RecordIndex += 1); // the list shrank under the upload
    if (RecordIndex < LastRecord) {
        RecordIndex += 1;
        sendItem(Item::Record, recordAt(window, RecordIndex), window);
        // An end record completes the upload as it goes out; a last data
        // record only once the device has taken it.
        if (RecordIndex < LastRecord || !isEndRecord(recordAt(window, RecordIndex)))
            return;
    }
    complete(window);
}

void UploadSteps::complete(Window& window)
{
    // An acknowledgement of the end record that arrives while the box is
    // open is not counted.
    window.showVersion("Curent version: " + window.newVersion());
    UploadActive = false;
    Sent = RecordsSent::EarlierUpload;
    ask(Box::Completion, "Upload complete");
}

std::optional<QByteArray> UploadSteps::portLost(int port, int shownPort, Window& window)
{
    // A port opened under another number before is closed as well, silently;
    // so is one whose upload is over (a board may leave the bus as it starts
    // its new firmware, while the end record still goes out).
    if (port != shownPort || !uploading())
        return std::nullopt;
    window.setTimerEnabled(false);
    Exchange.close();
    UploadActive = false;
    if (Sent == RecordsSent::ThisUpload)
        Sent = RecordsSent::EarlierUpload;
    return QStringLiteral("COM%1 is no longer there: the adapter was unplugged.").arg(port).toLatin1();
}

bool UploadSteps::uploading() const
{
    return UploadActive || (Exchange.outstanding() && Exchange.item() != Item::Record);
}

void UploadSteps::ask(Box box, QByteArray boxText)
{
    boxes.push_back(box);
    boxAsked = true;
    text = std::move(boxText);
}

bool UploadSteps::asking() const
{
    return std::find(boxes.begin(), boxes.end(), Box::Confirmation) != boxes.end();
}

bool UploadSteps::hasFirmwareRecords(const Window& window)
{
    return window.firmwareLines().size() >= 2;
}

QByteArray UploadSteps::recordAt(const Window& window, qint32 index)
{
    const FirmwareLineList& lines = window.firmwareLines();
    if (index < 0 || index >= lines.size())
        throw ListIndexError(index);
    return lines.at(index);
}
