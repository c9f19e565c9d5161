// TForm1: connecting to the bootloader's port and the upload protocol.
#include "Main.h"

#include "BootloaderProtocol.h"
#include "MessageDialogs.h"
#include "ProgressBar.h"
#include "SpinEdit.h"
#include "Timer.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

#include <array>
#include <stdexcept>

using namespace BootloaderProtocol;

namespace {

constexpr quint8 BaudCode38400 = 10;
// The bootloader needs this long after entering programming mode.
constexpr unsigned long PauseBeforeFirstRecordMs = 400;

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
    MultiCommPortDriver1->WriteText(S, ComportNumber());
    CommTimer->SetEnabled(true);
}

void TForm1::CommTimerTimer(QObject*)
{
    SendCommand(LastCommand);
}

void TForm1::MultiCommPortDriver1ReceiveData(QObject*, const void*, quint32)
{
    QByteArray* Received = ReceivedTextOfPort();
    if (!Received || Received->isEmpty())
        return;
    const std::optional<QByteArray> Line = TakeReplyLine(*Received);
    if (!Line)
        return;
    CommTimer->SetEnabled(false);
    switch (KindOf(*Line)) {
    case ReplyKind::Version:
        VersionReply(DeviceVersion(*Line));
        break;
    case ReplyKind::ProgrammingMode:
        if (UploadActive && HasFirmwareRecords())
            StartRecords();
        break;
    case ReplyKind::Acknowledgement:
        if (UploadActive)
            Acknowledgement();
        break;
    case ReplyKind::NegativeAcknowledgement:
        // Nothing of this file has gone out yet when RecordIndex is -1.
        if (RecordIndex >= 0)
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
    const TModalResult Answer =
        MessageDlg(QString::fromLatin1(ConfirmationText(DeviceVersion, NewVersion)), mtWarning, mbYesNo);
    if (Answer == mrYes) {
        UploadActive = true;
        SendCommand(ProgrammingModeCommand);
    } else {
        UploadButton->setEnabled(true);
    }
}

void TForm1::StartRecords()
{
    // Every way of starting the records counts the acknowledgements that follow.
    UploadActive = true;
    RecordIndex = 0;
    QThread::msleep(PauseBeforeFirstRecordMs);
    SendCommand(RecordAt(0));
}

void TForm1::Acknowledgement()
{
    ProgressBar1->StepIt();
    RecordIndex += 1;
    // Entries 0 to Count - 2 are the records; the last entry is the version line.
    const qsizetype LastRecord = FirmwareLines->size() - 2;
    if (RecordIndex <= LastRecord) {
        SendCommand(RecordAt(RecordIndex));
        if (RecordIndex < LastRecord)
            return;
    } else if (RecordIndex != LastRecord + 1 || LastRecord < 0) {
        RecordAt(RecordIndex); // fails: no such record
    }
    // Completion goes with the last record and does not wait for its
    // acknowledgement; one that arrives while the box is open is not counted.
    SetCaption(VersionLabel, "Curent version: " + NewVersion);
    UploadActive = false;
    MessageDlg(QStringLiteral("Upload complete"), mtInformation, mbOK);
    ProgressBar1->SetPosition(0);
    UploadButton->setEnabled(true);
    UploadButton->setFocus();
}

bool TForm1::HasFirmwareRecords() const
{
    return FirmwareLines->size() >= 2;
}

const QByteArray& TForm1::RecordAt(qint32 Index) const
{
    if (Index < 0 || Index >= FirmwareLines->size())
        throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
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
