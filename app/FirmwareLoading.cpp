// TForm1: choosing a firmware file and loading it.
#include "app/Main.h"

#include "firmware/FirmwareFile.h"
#include "app/toolkit/MessageDialogs.h"
#include "app/toolkit/OpenFileDialog.h"
#include "app/toolkit/ProgressBar.h"
#include "app/toolkit/RecordListModel.h"
#include "firmware/TextLines.h"
#include "app/toolkit/Timer.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include <new>

void TForm1::OpenFileButtonClick(QObject*)
{
    {
        // Emptied without loading: the change handler is held off meanwhile.
        const QSignalBlocker Detached(FilenameEditbox);
        FilenameEditbox->clear();
    }
    if (!OpenDialog1)
        OpenDialog1 = new OpenFileDialog(this);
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

// Apart from the hex-file error, a load that fails ends silently and keeps
// what it did so far; running out of memory (a file too large to hold), the
// one failure that comes as an exception, ends it so too.
void TForm1::FilenameEditboxChange(QObject*)
try {
    UploadButton->setEnabled(false);
    FirmwareLines->clear();
    Steps.fileChanged(*this);
    const QString FileName = FilenameEditbox->text();
    if (FileName.isEmpty() || !FirmwareFile::hasFileAge(FileName))
        return;
    std::optional<QByteArray> Text = FirmwareFile::readFile(FileName);
    if (!Text)
        return;
    const TextLines Lines = TextLines::split(std::move(*Text));
    const qsizetype N = Lines.size();
    ProgressBar1->SetMax(static_cast<int>(N));
    ProgressBar1->SetPosition(0);
    if (N == 0)
        return;

    FirmwareFile::TCheckedText Checked = FirmwareFile::checkText(Lines);
    using FirmwareFile::TFault;
    // A file whose first line is wrong leaves the list showing the last one.
    if (Checked.fault != TFault::FirstLine)
        ListBox1Items->SetLines(Lines, Checked.testedLines, Checked.failedLines);
    if (Checked.fault == TFault::Unreadable) {
        *FirmwareLines = std::move(Checked.lines);
        return;
    }
    NewVersion = Lines.at(N - 1).toByteArray();
    SetCaption(NewLabel, "New version number: " + NewVersion);
    if (Checked.fault == TFault::FirstLine || Checked.fault == TFault::Checksum) {
        MessageDlg(QStringLiteral("Error in hex-file."), mtInformation, mbOK);
        return;
    }
    *FirmwareLines = std::move(Checked.lines);
    if (Checked.fault == TFault::Unconvertible)
        return;
    if (MultiCommPortDriver1->IsPortOpen(ComportNumber()))
        UploadButton->setEnabled(true);
} catch (const std::bad_alloc&) {
}
