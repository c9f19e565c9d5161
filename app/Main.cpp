/*
 * Builds the main window, connects its controls, timer and serial driver to the handlers, and
 * looks after its showing, closing, fonts and label sizes. The constructor copies the designed
 * widgets into fields, makes the rest and calls Wire last. From then on button clicks, file name
 * changes, ticks and port callbacks go through Run, which reports what a handler throws. FormShow
 * creates the FirmwareLines that the file loader fills and FormClose drops it, so handlers that
 * use the list may run only between the two. ChooseFaces runs in the constructor and again when
 * the window changes screen.
 */
#include "app/Main.h"

#include "app/Application.h"
#include "app/toolkit/FormFonts.h"
#include "app/toolkit/FrameArrival.h"
#include "app/toolkit/LeftClickFocus.h"
#include "app/toolkit/ListBoxItemDelegate.h"
#include "app/toolkit/ProgressBar.h"
#include "app/toolkit/RecordListModel.h"
#include "app/toolkit/ShownText.h"
#include "app/toolkit/SpinEdit.h"
#include "app/toolkit/Timer.h"
#include "ui_Main.h"

#include <QCloseEvent>
#include <QMenu>
#include <QScreen>
#include <QWindow>

TForm1::TForm1(QWidget* Parent)
    : QWidget(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    // Design holds only pointers and may go at the end of the constructor: the widgets themselves
    // belong to the window, which deletes them.
    Ui::TForm1 Design;
    Design.setupUi(this);
    SelectHexFileGroupBox = Design.SelectHexFileGroupBox;
    Label2 = Design.Label2;
    FilenameEditbox = Design.FilenameEditbox;
    SelectComportGroupBox = Design.SelectComportGroupBox;
    Label1 = Design.Label1;
    ComportSpinEdit = Design.ComportSpinEdit;
    GroupBox3 = Design.GroupBox3;
    Panel1 = Design.Panel1;
    ListBox1 = Design.ListBox1;
    MultiCommPortDriver1 = new TMultiCommPortDriver(this);
    MultiCommPortDriver1->SetHwFlow(hfNONE);
    MultiCommPortDriver1->SetEnableDTROnOpen(false);
    OpenFileButton = Design.OpenFileButton;
    ConnectButton = Design.ConnectButton;
    DisconnectButton = Design.DisconnectButton;
    UploadButton = Design.UploadButton;
    CloseBTN = Design.CloseBTN;
    ProgressBar1 = Design.ProgressBar1;
    CommTimer = new TTimer(this);
    // Only the interval, half a second, is set here; the timer is not started.
    CommTimer->setInterval(500);
    VersionLabel = Design.VersionLabel;
    NewLabel = Design.NewLabel;
    PopupMenu1 = new QMenu(this);
    Instantupload = PopupMenu1->addAction(QStringLiteral("Instant upload (bootloader already active)"));
    ForceUpldBTN = Design.ForceUpldBTN;

    setFixedSize(size());
    // Taken before ChooseFaces, which resizes these labels to their text: read later, the widths
    // would no longer be the design's.
    LabelRooms = {{Label1->text(), Label1->width()}, {Label2->text(), Label2->width()}};
    ChooseFaces(screen());
    // Red while it can be clicked; greyed like any caption when disabled.
    QPalette Red = ForceUpldBTN->palette();
    // A button in a window without the focus draws from the Inactive group, so red is set in both;
    // the Disabled group keeps its own colour.
    Red.setColor(QPalette::Active, QPalette::ButtonText, Qt::red);
    Red.setColor(QPalette::Inactive, QPalette::ButtonText, Qt::red);
    ForceUpldBTN->setPalette(Red);

    Clock.start();
    for (QPushButton* Button : {OpenFileButton, ConnectButton, DisconnectButton, UploadButton, CloseBTN, ForceUpldBTN})
        LeftClickFocus::install(Button);

    ListBox1Items = new TRecordListModel(this);
    ListBox1->setModel(ListBox1Items);
    // A view does not own its delegate, so the list box is made its parent to have it deleted.
    ListBox1->setItemDelegate(new TListBoxItemDelegate(13, ListBox1));
    Wire();
}

void TForm1::Wire()
{
    const auto Click = [this](QPushButton* Button, void (TForm1::*Handler)(QObject*)) {
        connect(Button, &QPushButton::clicked, this,
                [this, Button, Handler] { Run([=, this] { (this->*Handler)(Button); }); });
    };
    Click(OpenFileButton, &TForm1::OpenFileButtonClick);
    Click(ConnectButton, &TForm1::ConnectButtonClick);
    Click(DisconnectButton, &TForm1::DisconnectButtonClick);
    Click(UploadButton, &TForm1::UploadButtonClick);
    Click(ForceUpldBTN, &TForm1::ForceUpldBTNClick);
    Click(CloseBTN, &TForm1::CloseBTNClick);
    connect(FilenameEditbox, &QLineEdit::textChanged, this,
            [this] { Run([this] { FilenameEditboxChange(FilenameEditbox); }); });
    connect(Instantupload, &QAction::triggered, this, [this] { Run([this] { InstantuploadClick(Instantupload); }); });
    connect(CommTimer, &QTimer::timeout, this, [this] { Run([this] { CommTimerTimer(CommTimer); }); });
    connect(UploadButton, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& Where) { PopupMenu1->popup(UploadButton->mapToGlobal(Where)); });
    // Run calls the handler before it returns, so capturing the bare DataPtr is enough: the bytes
    // need to last only as long as this callback.
    MultiCommPortDriver1->SetOnReceiveData([this](QObject* Sender, const void* DataPtr, quint32 DataSize) {
        Run([=, this] { MultiCommPortDriver1ReceiveData(Sender, DataPtr, DataSize); });
    });
    MultiCommPortDriver1->SetOnPortLost(
        [this](QObject* Sender, int Port) { Run([=, this] { MultiCommPortDriver1PortLost(Sender, Port); }); });
    MultiCommPortDriver1->SetOnNothingReceived(
        [this](QObject* Sender, int Port) { Run([=, this] { MultiCommPortDriver1NothingReceived(Sender, Port); }); });
}

void TForm1::Run(const std::function<void()>& Handler)
{
    try {
        Handler();
    } catch (...) {
        // The box runs an event loop of its own, so Run returns only once it is closed, and a
        // running timer can enter another handler meanwhile.
        TApplication::HandleException(std::current_exception());
    }
}

void TForm1::showEvent(QShowEvent* Event)
{
    // Spontaneous show events only restore a minimised window.
    if (!Event->spontaneous()) {
        Run([this] { FormShow(this); });
        CentreOnDesktop();
        // A window manager's frame is known only once the window is on the
        // screen: the window is centred again with it.
        FrameArrival::whenFramed(this, [this] { CentreOnDesktop(); });
        // The native window exists by the time of the show event. Hiding and showing the window
        // again comes back here, and the unique connection keeps ChooseFaces from being connected
        // twice.
        connect(windowHandle(), &QWindow::screenChanged, this, &TForm1::ChooseFaces, Qt::UniqueConnection);
    }
    QWidget::showEvent(Event);
}

void TForm1::closeEvent(QCloseEvent* Event)
{
    Run([this, Event] { FormClose(this, *Event); });
    // FirmwareLines is gone: no tick or received byte may reach a handler
    // in the moments before the event loop ends.
    CommTimer->stop();
    MultiCommPortDriver1->SetOnReceiveData({});
    MultiCommPortDriver1->SetOnPortLost({});
    MultiCommPortDriver1->SetOnNothingReceived({});
}

void TForm1::CentreOnDesktop()
{
    const QRect Desktop = screen()->geometry();
    const QSize Outer = frameGeometry().size();
    // A screen 1920 pixels wide that starts at x 1920 and a window 500 wide give 1920 + (1920 -
    // 500) / 2 = 2630.
    move(Desktop.x() + (Desktop.width() - Outer.width()) / 2, Desktop.y() + (Desktop.height() - Outer.height()) / 2);
}

void TForm1::ChooseFaces(const QScreen* Screen)
{
    const qreal Ratio = Screen->devicePixelRatio();
    // Children without a font of their own take the window's, so the labels are measured only
    // after it is set.
    setFont(FormFonts::regular(LabelRooms, Ratio));
    ForceUpldBTN->setFont(FormFonts::large(Ratio));
    for (QLabel* Label : {Label1, Label2, VersionLabel, NewLabel})
        SizeToText(Label);
}

void TForm1::FormShow(QObject*)
{
    DisconnectButton->setEnabled(false);
    UploadButton->setEnabled(false);
    FirmwareLines.emplace();
    Steps.formShown();
}

void TForm1::FormClose(QObject*, QCloseEvent&)
{
    FirmwareLines.reset();
}

void TForm1::CloseBTNClick(QObject*)
{
    close();
}

int TForm1::ComportNumber() const
{
    return ComportSpinEdit->Value();
}

void TForm1::SetCaption(QLabel* Label, const QByteArray& Caption)
{
    Label->setText(ShownText(Caption));
    SizeToText(Label);
}

void TForm1::SizeToText(QLabel* Label)
{
    // An empty label's size hint keeps an arbitrary width; it takes none.
    QSize Size = Label->sizeHint();
    if (Label->text().isEmpty())
        Size.setWidth(0);
    Label->resize(Size);
}
