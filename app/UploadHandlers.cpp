// TForm1's handlers for connecting to the bootloader's port and uploading to
// it. What they decide is UploadSteps', without the window; here the window
// does what the steps ask: its port, its timer, its controls and its boxes.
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

#include <array>

using namespace BootloaderProtocol;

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
    Steps.disconnected(*this);
}

void TForm1::UploadButtonClick(QObject*)
{
    if (QByteArray* Received = ReceivedTextOfPort())
        Received->clear();
    Steps.uploadClicked(*this);
}

void TForm1::InstantuploadClick(QObject*)
{
    Steps.instantUploadClicked(*this);
    FollowSteps();
}

void TForm1::ForceUpldBTNClick(QObject*)
{
    Steps.forceUploadClicked(*this);
    FollowSteps();
}

void TForm1::SendCommand(const QByteArray& S)
{
    Steps.sendCommand(S, *this);
}

void TForm1::CommTimerTimer(QObject*)
{
    Steps.timerTicked(*this);
}

void TForm1::MultiCommPortDriver1ReceiveData(QObject*, const void*, quint32)
{
    if (QByteArray* Received = ReceivedTextOfPort())
        Steps.received(*Received, *this);
    FollowSteps();
}

void TForm1::MultiCommPortDriver1NothingReceived(QObject*, int Port)
{
    QByteArray* Received = ReceivedTextOfPort();
    if (!Received || Port != ComportNumber())
        return;
    Steps.nothingReceived(*Received, *this);
    FollowSteps();
}

void TForm1::MultiCommPortDriver1PortLost(QObject*, int Port)
{
    if (const std::optional<QByteArray> Warning = Steps.portLost(Port, ComportNumber(), *this))
        MessageDlg(QString::fromLatin1(*Warning), mtWarning, mbOK);
}

void TForm1::FollowSteps()
{
    using Box = UploadSteps::Box;
    for (;;) {
        switch (Steps.proceed(*this)) {
        case UploadSteps::Next::Nothing:
            return;
        case UploadSteps::Next::ShowBox: {
            // The loop runs while the box is open: these steps may run again
            // meanwhile, and what the box's answer does comes after.
            const Box Shown = Steps.openBox();
            const QString Text = QString::fromLatin1(Steps.boxText());
            const TModalResult Answer = Shown == Box::Confirmation ? MessageDlg(Text, mtWarning, mbYesNo)
                                                                   : MessageDlg(Text, mtInformation, mbOK);
            Steps.boxClosed(Answer == mrYes, *this);
            break;
        }
        case UploadSteps::Next::Pause:
            QThread::msleep(HostExchange::pauseBeforeFirstRecordMs);
            Steps.pauseOver(*this);
            // What the person did during the pause (a click on Close, say) is
            // handled before the overdue poll can bring an acknowledgement.
            QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers | QEventLoop::ExcludeSocketNotifiers);
            break;
        }
    }
}

qint64 TForm1::elapsedMs() const
{
    return Clock.elapsed();
}

void TForm1::write(const QByteArray& bytes)
{
    MultiCommPortDriver1->WriteText(bytes, ComportNumber());
}

void TForm1::setTimerEnabled(bool enabled)
{
    CommTimer->SetEnabled(enabled);
}

void TForm1::resetProgress()
{
    ProgressBar1->SetPosition(0);
}

void TForm1::stepProgress()
{
    ProgressBar1->StepIt();
}

void TForm1::showVersion(const QByteArray& caption)
{
    SetCaption(VersionLabel, caption);
}

void TForm1::setUploadEnabled(bool enabled)
{
    UploadButton->setEnabled(enabled);
}

void TForm1::discardUnfinishedLine()
{
    if (QByteArray* Received = ReceivedTextOfPort())
        Received->clear();
}

void TForm1::focusUpload()
{
    UploadButton->setFocus();
}

const FirmwareLineList& TForm1::firmwareLines() const
{
    return *FirmwareLines;
}

const QByteArray& TForm1::newVersion() const
{
    return NewVersion;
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
