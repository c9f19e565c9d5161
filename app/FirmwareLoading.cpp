// TForm1: choosing a firmware file and loading it.
#include "Main.h"

#include "FirmwareFile.h"
#include "MessageDialogs.h"
#include "ProgressBar.h"
#include "RecordListModel.h"
#include "Timer.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

void TForm1::OpenFileButtonClick(QObject*)
{
    {
        // Emptied without loading: the change handler is held off meanwhile.
        const QSignalBlocker Detached(FilenameEditbox);
        FilenameEditbox->clear();
    }
    OpenDialog1->setWindowTitle(QStringLiteral("Select the hex-file to upload"));
    OpenDialog1->setDefaultSuffix(QStringLiteral("hex"));
    // One entry, shown as "Hexfiles (*.hex)", that takes either case of the
    // extension, as a case-blind file system would.
    OpenDialog1->setOption(QFileDialog::HideNameFilterDetails);
    OpenDialog1->setNameFilter(QStringLiteral("Hexfiles (*.hex) (*.HEX *.hex)"));
    OpenDialog1->selectFile(QStringLiteral("*.HEX"));
    if (OpenDialog1->exec() == QDialog::Accepted)
        FilenameEditbox->setText(OpenDialog1->selectedFiles().value(0));
}

void TForm1::FilenameEditboxChange(QObject*)
{
    bool HexFileError = false;
    UploadButton->setEnabled(false);
    FirmwareLines->clear();
    // A new file ends any upload of the old one, so the device never gets
    // records of two files: no acknowledgement counts, nothing is resent.
    UploadActive = false;
    CommTimer->SetEnabled(false);
    SettleTimer->stop();
    Replies.forget();
    RecordsSent = TRecordsSent::None;
    RecordIndex = 0;
    const QString FileName = FilenameEditbox->text();
    if (FileName.isEmpty() || !FirmwareFile::HasFileAge(FileName))
        return;
    const std::optional<QByteArray> Text = FirmwareFile::ReadFile(FileName);
    if (!Text)
        return;
    *FirmwareLines = FirmwareFile::SplitLines(*Text);
    const qsizetype N = FirmwareLines->size();
    ProgressBar1->SetMax(static_cast<int>(N));
    ProgressBar1->SetPosition(0);
    if (N == 0)
        return;

    if (!FirmwareFile::FirstLineMatches(FirmwareLines->first())) {
        HexFileError = true;
    } else {
        QByteArrayList Listed;
        for (qsizetype i = 0; i < N - 1; ++i) {
            const QByteArray& Line = FirmwareLines->at(i);
            const FirmwareFile::TChecksum Checksum = FirmwareFile::TestChecksum(Line);
            if (Checksum == FirmwareFile::TChecksum::Unreadable) {
                ListBox1Items->SetLines(Listed);
                return;
            }
            if (Checksum == FirmwareFile::TChecksum::Passes)
                Listed.append(Line);
            else
                HexFileError = true;
        }
        ListBox1Items->SetLines(Listed);
    }

    NewVersion = FirmwareLines->last();
    SetCaption(NewLabel, "New version number: " + NewVersion);
    if (HexFileError) {
        FirmwareLines->clear();
        MessageDlg(QStringLiteral("Error in hex-file."), mtInformation, mbOK);
        return;
    }
    for (qsizetype i = 0; i < N - 1; ++i) {
        std::optional<QByteArray> Record = FirmwareFile::ToRecord(FirmwareLines->at(i));
        if (!Record)
            return;
        (*FirmwareLines)[i] = std::move(*Record);
    }
    if (MultiCommPortDriver1->IsPortOpen(ComportNumber()))
        UploadButton->setEnabled(true);
}
