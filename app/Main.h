// TForm1: the uploader's one window. It owns every control, the file dialog,
// the retransmission timer and the serial driver, and keeps the five fields
// that the file loader and the upload handlers share (RecordIndex,
// UploadActive and LastCommand within its upload steps). Its handlers live in
// three files, grouped below: Main.cpp, FirmwareLoading.cpp, UploadHandlers.cpp.
#pragma once

#include "app/toolkit/FormFonts.h"
#include "app/steps/UploadSteps.h"
#include "firmware/FirmwareLineList.h"
#include "Muldrv32.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QCloseEvent;
class QFileDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QScreen;
class TProgressBar;
class TRecordListModel;
class TSpinEdit;
class TTimer;

class TForm1 : public QWidget, private UploadSteps::Window {
    Q_OBJECT
public:
    explicit TForm1(QWidget* Parent = nullptr);

    // Made when it is first opened: building a file dialog is most of what
    // a window with one would otherwise add to the start-up.
    QFileDialog* OpenDialog1 = nullptr;
    QGroupBox* SelectHexFileGroupBox;
    QLabel* Label2;
    QLineEdit* FilenameEditbox;
    QGroupBox* SelectComportGroupBox;
    QLabel* Label1;
    TSpinEdit* ComportSpinEdit;
    QGroupBox* GroupBox3;
    QFrame* Panel1;
    QListView* ListBox1;
    TMultiCommPortDriver* MultiCommPortDriver1;
    QPushButton* OpenFileButton;
    QPushButton* ConnectButton;
    QPushButton* DisconnectButton;
    QPushButton* UploadButton;
    QPushButton* CloseBTN;
    TProgressBar* ProgressBar1;
    TTimer* CommTimer;
    QLabel* VersionLabel;
    QLabel* NewLabel;
    QMenu* PopupMenu1;
    QAction* Instantupload;
    QPushButton* ForceUpldBTN;

    // Main.cpp: the window's showing and closing.
    void FormShow(QObject* Sender);
    void FormClose(QObject* Sender, QCloseEvent& Action);
    void CloseBTNClick(QObject* Sender);
    // FirmwareLoading.cpp: choosing the firmware file and loading it.
    void OpenFileButtonClick(QObject* Sender);
    void FilenameEditboxChange(QObject* Sender);
    // UploadHandlers.cpp: connecting to the device and uploading to it.
    void ConnectButtonClick(QObject* Sender);
    void DisconnectButtonClick(QObject* Sender);
    void UploadButtonClick(QObject* Sender);
    void ForceUpldBTNClick(QObject* Sender);
    void InstantuploadClick(QObject* Sender);
    void CommTimerTimer(QObject* Sender);
    void MultiCommPortDriver1ReceiveData(QObject* Sender, const void* DataPtr, quint32 DataSize);
    // The driver found the port's device gone and closed the port.
    void MultiCommPortDriver1PortLost(QObject* Sender, int Port);
    // A poll found nothing in the port's input queue.
    void MultiCommPortDriver1NothingReceived(QObject* Sender, int Port);
    void SendCommand(const QByteArray& S);

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    // The window tests' view of the private state and helpers (FormProbe.h).
    friend class TForm1Probe;

    // Runs a handler; what escapes it is reported in the error box here, so
    // that no exception unwinds through Qt's own frames.
    static void Run(const std::function<void()>& Handler);
    void Wire();
    void CentreOnDesktop();
    // The faces that draw the captions at the screen's device pixels, chosen
    // again when the window moves to another screen; labels sized to them.
    void ChooseFaces(const QScreen* Screen);
    // The port the port box names at this moment; no handler stores it.
    int ComportNumber() const;
    // The upload's steps (UploadHandlers.cpp): the window does what they
    // ask, shows the boxes they open and makes the pause they need.
    void FollowSteps();
    qint64 elapsedMs() const override;
    void write(const QByteArray& bytes) override;
    void setTimerEnabled(bool enabled) override;
    void resetProgress() override;
    void stepProgress() override;
    void showVersion(const QByteArray& caption) override;
    void setUploadEnabled(bool enabled) override;
    void focusUpload() override;
    void discardUnfinishedLine() override;
    const FirmwareLineList& firmwareLines() const override;
    const QByteArray& newVersion() const override;
    // The port's entry of the driver's received text, or nullptr.
    QByteArray* ReceivedTextOfPort();
    // A label sized to its text; byte strings show one character per byte.
    static void SetCaption(QLabel* Label, const QByteArray& Caption);
    static void SizeToText(QLabel* Label);

    TRecordListModel* ListBox1Items;
    // The design's widths of the two field labels, which their captions
    // must fit in every face.
    QList<FormFonts::TCaptionRoom> LabelRooms;

    // What each reply means, and the upload's state that the handlers
    // keep (RecordIndex, UploadActive, LastCommand among it).
    UploadSteps Steps;
    QElapsedTimer Clock;

    std::optional<FirmwareLineList> FirmwareLines;
    QByteArray NewVersion;
};
