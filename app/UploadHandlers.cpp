// TForm1's handlers for connecting to the bootloader's port and uploading to
// it; the conversation's rules that need no window are HostExchange's.
#include "app/Main.h"

#include "protocol/BootloaderProtocol.h"
#include "app/toolkit/MessageDialogs.h"
#include "app/toolkit/ProgressBar.h"
#include "app/toolkit/SpinEdit.h"
#include "app/toolkit/Timer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

#include <algorithm>
#include <array>
#include <stdexcept>

using namespace BootloaderProtocol;
using Item = HostExchange::Item;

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

void TForm1::ConnectButtonClick(QObject*)
{
    std::array<quint8, MaxPortNumber> BaudCodes;
    BaudCodes.fill(LineBaudCode);
    MultiCommPortDriver1->SetBaudCodes(BaudCodes);
    MultiCommPortDriver1->OpenPort(ComportNumber());
    if (!MultiCommPortDriver1->IsPortOpen(ComportNumber()))
        return;
    ConnectButton->setEnabled(false);
    DisconnectButton->setEnabled(true);
    UploadButton->setEnabled(false);
    ForceUpldBTN->setEnabled(false);
    if (FilenameEditbox->text().isEmpty())
        return;
    if (QFileInfo(FilenameEditbox->text()).isFile() && MultiCommPortDriver1->IsPortOpen(ComportNumber())) {
        UploadButton->setEnabled(true);
        ForceUpldBTN->setEnabled(true);
    }
}

void TForm1::DisconnectButtonClick(QObject*)
{
    MultiCommPortDriver1->ClosePort(ComportNumber());
    ConnectButton->setEnabled(true);
    DisconnectButton->setEnabled(false);
    FirmwareLines->clear();
    CommTimer->SetEnabled(false);
    Exchange.close();
    UploadActive = false;
}

void TForm1::UploadButtonClick(QObject*)
{
    if (QByteArray* Received = ReceivedTextOfPort())
        Received->clear();
    ProgressBar1->SetPosition(0);
    SendItem(Item::VersionQuery, VersionQuery);
}

void TForm1::InstantuploadClick(QObject*)
{
    if (!HasFirmwareRecords())
        return;
    ProgressBar1->SetPosition(0);
    StartRecords();
}

void TForm1::ForceUpldBTNClick(QObject*)
{
    if (HasFirmwareRecords())
        StartRecords();
}

void TForm1::SendCommand(const QByteArray& S)
{
    LastCommand = S;
    MultiCommPortDriver1->WriteText(S, ComportNumber());
    // Once written: the device's time to answer starts no earlier.
    Exchange.sent(Clock.elapsed());
    CommTimer->SetEnabled(true);
}

void TForm1::SendItem(Item What, const QByteArray& S)
{
    Exchange.begin(What);
    SendCommand(S);
}

void TForm1::CommTimerTimer(QObject*)
{
    // A device seen to be slow still works on the copies sent: more of them
    // would only queue up behind.
    if (Exchange.holdsCopyBack(Clock.elapsed()))
        return;
    Exchange.silenceOutlasted();
    SendCommand(LastCommand);
}

void TForm1::MultiCommPortDriver1ReceiveData(QObject*, const void*, quint32)
{
    if (QByteArray* Received = ReceivedTextOfPort())
        Exchange.received(*Received, Clock.elapsed());
    // Lines taken by an earlier call that is waiting for its box come first.
    while (const std::optional<HostExchange::Reply> Reply = Exchange.nextReply())
        ActOnReply(*Reply);
}

void TForm1::ActOnReply(const HostExchange::Reply& Reply)
{
    using Verdict = HostExchange::Verdict;
    switch (Reply.verdict) {
    case Verdict::Taken:
        CommTimer->SetEnabled(false);
        Taken(Reply.line);
        break;
    case Verdict::Refused:
    case Verdict::Ambiguous:
        // A refused command goes out again as it is, never a record instead.
        CommTimer->SetEnabled(false);
        SendCommand(LastCommand);
        break;
    case Verdict::Foreign:
        // The device spoke unasked: its version asks the question again and
        // its programming mode starts the records, as they always did, but
        // never while the question is open or the records are under way:
        // nothing but records goes out then. Acknowledgements of nothing are
        // not counted, and nothing unasked stops the retransmission.
        if (Asking || (UploadActive && RecordsSent == TRecordsSent::ThisUpload))
            break;
        if (Reply.kind == ReplyKind::Version
            || (Reply.kind == ReplyKind::ProgrammingMode && UploadActive && HasFirmwareRecords())) {
            CommTimer->SetEnabled(false);
            Taken(Reply.line);
        }
        break;
    case Verdict::Waiting:
        // The device is answering copies sent before: the next copy waits a
        // whole interval again. A line it cannot read may be noise, and
        // noise must not hold the retransmission off.
        if (Reply.kind != ReplyKind::Ignored) {
            CommTimer->SetEnabled(false);
            CommTimer->SetEnabled(true);
        }
        break;
    case Verdict::Stale:
        break;
    }
}

void TForm1::Taken(const QByteArray& Line)
{
    switch (kindOf(Line)) {
    case ReplyKind::Version:
        VersionReply(deviceVersion(Line));
        break;
    case ReplyKind::ProgrammingMode:
        if (UploadActive && HasFirmwareRecords())
            StartRecords();
        break;
    case ReplyKind::Acknowledgement:
        if (UploadActive && RecordsSent == TRecordsSent::ThisUpload)
            Acknowledgement();
        break;
    case ReplyKind::NegativeAcknowledgement:
    case ReplyKind::Ignored:
        break;
    }
}

void TForm1::VersionReply(const QByteArray& DeviceVersion)
{
    // Nothing is outstanding while the person decides.
    Exchange.close();
    UploadButton->setEnabled(false);
    SetCaption(VersionLabel, "Curent version: " + DeviceVersion);
    const QByteArray Question = confirmationText(ShownVersion(DeviceVersion), ShownVersion(NewVersion));
    Asking = true;
    const TModalResult Answer = MessageDlg(QString::fromLatin1(Question), mtWarning, mbYesNo);
    Asking = false;
    if (Answer != mrYes) {
        UploadButton->setEnabled(true);
        return;
    }
    // A new upload: what went out before cannot be confirmed by its replies.
    if (RecordsSent == TRecordsSent::ThisUpload)
        RecordsSent = TRecordsSent::EarlierUpload;
    UploadActive = true;
    SendItem(Item::ProgrammingMode, ProgrammingModeCommand);
}

void TForm1::StartRecords()
{
    // Every way of starting the records counts the acknowledgements that follow.
    UploadActive = true;
    RecordsSent = TRecordsSent::ThisUpload;
    RecordIndex = 0;
    QThread::msleep(HostExchange::pauseBeforeFirstRecordMs);
    SendItem(Item::Record, RecordAt(0));
    // What the person did during the pause (a click on Close, say) is
    // handled before the overdue poll can bring an acknowledgement.
    QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers | QEventLoop::ExcludeSocketNotifiers);
}

void TForm1::Acknowledgement()
{
    ProgressBar1->StepIt();
    // Entries 0 to Count - 2 are the records; the last entry is the version line.
    const qsizetype LastRecord = FirmwareLines->size() - 2;
    if (RecordIndex > LastRecord)
        throw ListIndexError(RecordIndex += 1); // the list shrank under the upload
    if (RecordIndex < LastRecord) {
        RecordIndex += 1;
        SendItem(Item::Record, RecordAt(RecordIndex));
        // An end record completes the upload as it goes out; a last data
        // record only once the device has taken it.
        if (RecordIndex < LastRecord || !isEndRecord(RecordAt(RecordIndex)))
            return;
    }
    Complete();
}

void TForm1::Complete()
{
    // An acknowledgement of the end record that arrives while the box is
    // open is not counted.
    SetCaption(VersionLabel, "Curent version: " + NewVersion);
    UploadActive = false;
    RecordsSent = TRecordsSent::EarlierUpload;
    MessageDlg(QStringLiteral("Upload complete"), mtInformation, mbOK);
    ProgressBar1->SetPosition(0);
    UploadButton->setEnabled(true);
    UploadButton->setFocus();
}

void TForm1::MultiCommPortDriver1PortLost(QObject*, int Port)
{
    // A port opened under another number before is closed as well, silently;
    // so is one whose upload is over (a board may leave the bus as it starts
    // its new firmware, while the end record still goes out).
    const bool Uploading = UploadActive || (Exchange.outstanding() && Exchange.item() != Item::Record);
    if (Port != ComportNumber() || !Uploading)
        return;
    CommTimer->SetEnabled(false);
    Exchange.close();
    UploadActive = false;
    if (RecordsSent == TRecordsSent::ThisUpload)
        RecordsSent = TRecordsSent::EarlierUpload;
    MessageDlg(QStringLiteral("COM%1 is no longer there: the adapter was unplugged.").arg(Port), mtWarning, mbOK);
}

bool TForm1::HasFirmwareRecords() const
{
    return FirmwareLines->size() >= 2;
}

QByteArray TForm1::RecordAt(qint32 Index) const
{
    if (Index < 0 || Index >= FirmwareLines->size())
        throw ListIndexError(Index);
    return FirmwareLines->at(Index);
}

QByteArray* TForm1::ReceivedTextOfPort()
{
    // While the port box has the focus its number may lie outside the
    // driver's table; such a port has received nothing.
    const int Port = ComportNumber();
    if (Port < 1 || Port > MaxPortNumber)
        return nullptr;
    return &MultiCommPortDriver1->ReceivedText[Port];
}
