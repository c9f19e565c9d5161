// TForm1's handlers for connecting to the bootloader's port and uploading to
// it; the protocol's rules that need no window are BootloaderProtocol's.
#include "Main.h"

#include "BootloaderProtocol.h"
#include "MessageDialogs.h"
#include "ProgressBar.h"
#include "SpinEdit.h"
#include "Timer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

#include <algorithm>
#include <array>
#include <stdexcept>

using namespace BootloaderProtocol;

namespace {

constexpr quint8 BaudCode38400 = 10;
// The bootloader needs this long after entering programming mode.
constexpr unsigned long PauseBeforeFirstRecordMs = 400;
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
    BaudCodes.fill(BaudCode38400);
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
    SettleTimer->stop();
    Replies.forget();
    UploadActive = false;
}

void TForm1::UploadButtonClick(QObject*)
{
    if (QByteArray* Received = ReceivedTextOfPort())
        Received->clear();
    ProgressBar1->SetPosition(0);
    SendCommand(VersionQuery);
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
    SettleTimer->stop();
    Replies.sent(answerTo(S), Clock.elapsed());
    WriteLastCommand();
}

void TForm1::CommTimerTimer(QObject*)
{
    Replies.resent(Clock.elapsed());
    WriteLastCommand();
}

void TForm1::WriteLastCommand()
{
    MultiCommPortDriver1->WriteText(LastCommand, ComportNumber());
    CommTimer->SetEnabled(true);
}

void TForm1::MultiCommPortDriver1ReceiveData(QObject*, const void*, quint32)
{
    QByteArray* Received = ReceivedTextOfPort();
    if (!Received || Received->isEmpty())
        return;
    const qint64 Now = Clock.elapsed();
    Replies.heard(Now);
    const std::optional<QByteArray> Line = takeReplyLine(*Received);
    if (!Line)
        return;
    CommTimer->SetEnabled(false);
    const bool Repeated = Replies.copiesSent() > 1;
    if (const std::optional<QByteArray> Chosen = Replies.replied(*Line, Now)) {
        SettleTimer->stop();
        ActOnReply(*Chosen, Repeated);
    } else {
        SettleReplies();
    }
}

void TForm1::SettleReplies()
{
    const bool Repeated = Replies.copiesSent() > 1;
    if (const std::optional<QByteArray> Chosen = Replies.settle(Clock.elapsed())) {
        ActOnReply(*Chosen, Repeated);
        return;
    }
    // Bytes heard meanwhile moved the end of the quiet wait.
    if (const std::optional<qint64> Due = Replies.settleAtMs())
        SettleTimer->start(int(std::max<qint64>(0, *Due - Clock.elapsed())));
}

void TForm1::ActOnReply(const QByteArray& Line, bool Repeated)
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
        // Every copy of a repeated command or record refused: it goes out
        // again, whatever it was.
        if (Repeated)
            SendCommand(LastCommand);
        else if (RecordsSent != TRecordsSent::None)
            SendCommand(RecordAt(RecordIndex));
        break;
    case ReplyKind::Ignored:
        break;
    }
}

void TForm1::VersionReply(const QByteArray& DeviceVersion)
{
    UploadButton->setEnabled(false);
    SetCaption(VersionLabel, "Curent version: " + DeviceVersion);
    const QByteArray Question = confirmationText(ShownVersion(DeviceVersion), ShownVersion(NewVersion));
    if (MessageDlg(QString::fromLatin1(Question), mtWarning, mbYesNo) != mrYes) {
        UploadButton->setEnabled(true);
        return;
    }
    // A new upload: what went out before cannot be confirmed by its replies.
    if (RecordsSent == TRecordsSent::ThisUpload)
        RecordsSent = TRecordsSent::EarlierUpload;
    UploadActive = true;
    SendCommand(ProgrammingModeCommand);
}

void TForm1::StartRecords()
{
    // Every way of starting the records counts the acknowledgements that follow.
    UploadActive = true;
    RecordsSent = TRecordsSent::ThisUpload;
    RecordIndex = 0;
    QThread::msleep(PauseBeforeFirstRecordMs);
    SendCommand(RecordAt(0));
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
        SendCommand(RecordAt(RecordIndex));
        if (RecordIndex < LastRecord)
            return;
    }
    Complete();
}

void TForm1::Complete()
{
    // Completion goes with the last record and does not wait for its
    // acknowledgement; one that arrives while the box is open is not counted.
    SetCaption(VersionLabel, "Curent version: " + NewVersion);
    UploadActive = false;
    RecordsSent = TRecordsSent::EarlierUpload;
    MessageDlg(QStringLiteral("Upload complete"), mtInformation, mbOK);
    ProgressBar1->SetPosition(0);
    UploadButton->setEnabled(true);
    UploadButton->setFocus();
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
