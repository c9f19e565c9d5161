// TForm1: connecting to the bootloader's port and the upload protocol.
#include "Main.h"

#include "Timer.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include <array>

void TForm1::ConnectButtonClick(QObject*)
{
    std::array<quint8, MaxPortNumber> BaudCodes;
    BaudCodes.fill(10); // 38400 bit/s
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
}

void TForm1::InstantuploadClick(QObject*)
{
}

void TForm1::ForceUpldBTNClick(QObject*)
{
}

void TForm1::SendCommand(const QByteArray&)
{
}

void TForm1::CommTimerTimer(QObject*)
{
}

void TForm1::MultiCommPortDriver1ReceiveData(QObject*, const void*, quint32)
{
}
