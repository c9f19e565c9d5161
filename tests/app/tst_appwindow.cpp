// The real window: its state after start-up, the port box as the click
// handlers read it and while menus and other windows borrow the focus, the
// enabling of the push buttons by Connect and Disconnect, the Upload
// button's menu, the tooltip, the tab order and closing.
#include "app/Main.h"
#include "app/toolkit/ProgressBar.h"
#include "app/toolkit/SpinEdit.h"
#include "app/toolkit/Timer.h"

#include "AppTestMain.h"
#include "FirmwareFixture.h"
#include "FormProbe.h"
#include "app/toolkit/MessageDialogs.h"
#include "ModalAnswerer.h"
#include "PtyDevice.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QToolTip>

namespace {

// The window as the program shows it, active so that clicks move the focus.
struct ShownForm {
    // Held by value, so each test starts with a fresh window, and the window is destroyed when the
    // test ends, also when a check fails and returns early.
    TForm1 form;
    ShownForm()
    {
        form.show();
        // Only a request, which the window system grants later. Tests that depend on the focus
        // therefore wait with qWaitForWindowActive before they send keys or clicks.
        form.activateWindow();
    }
};

// Every list of four flags in these tests is in this order: Connect, Disconnect, Upload, force
// upload. {false, true, true, true} thus means connected and ready to upload.
QList<bool> enabling(const TForm1& form)
{
    return {form.ConnectButton->isEnabled(), form.DisconnectButton->isEnabled(), form.UploadButton->isEnabled(),
            form.ForceUpldBTN->isEnabled()};
}

} // namespace

class AppWindowTest : public QObject {
    Q_OBJECT
private slots:
    void startState();
    void portBoxAsConnectReadsIt_data();
    void portBoxAsConnectReadsIt();
    void portBoxKeepsTheTypedNumberWhileTheFocusIsLent_data();
    void portBoxKeepsTheTypedNumberWhileTheFocusIsLent();
    void connectEnablesByPortAndFile_data();
    void connectEnablesByPortAndFile();
    void disconnectKeepsUploadButtons();
    void uploadMenuOnlyWhileUploadIsEnabled();
    void forceButtonShowsItsTooltip();
    void tabOrder();
    void closeReleasesAndStops();

private:
    // One folder serves all tests of the run. connectEnablesByPortAndFile puts its dead com5 link
    // here and takes it away again, so that the next row can have a working device on the same
    // port.
    TemporaryPortsFolder portsFolder;
};

void AppWindowTest::startState()
{
    ShownForm shown;
    const TForm1& form = shown.form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Qumo Firmware Uploader v1.7"));
    QCOMPARE(form.size(), QSize(403, 340));
    // Equal minimum and maximum sizes are what keeps the window from being resized.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);

    QCOMPARE(enabling(form), (QList<bool>{true, false, false, false}));
    QVERIFY(form.FilenameEditbox->text().isEmpty());
    QVERIFY(form.FilenameEditbox->isReadOnly());
    QCOMPARE(form.ListBox1->model()->rowCount(), 0);
    QVERIFY(form.VersionLabel->text().isEmpty());
    QVERIFY(form.NewLabel->text().isEmpty());
    QCOMPARE(form.ProgressBar1->Max(), 100);
    QCOMPARE(form.ProgressBar1->Position(), 0);
    QCOMPARE(form.ComportSpinEdit->text(), QStringLiteral("1"));
    QCOMPARE(form.Instantupload->text(), QStringLiteral("Instant upload (bootloader already active)"));
    // Labels show file and device texts: markup in them must stay text.
    for (const QLabel* label : {form.Label1, form.Label2, form.VersionLabel, form.NewLabel})
        QCOMPARE(label->textFormat(), Qt::PlainText);

    const TForm1Probe state(form);
    // The list of lines exists but is empty. That differs from the state after closing, where
    // closeReleasesAndStops expects no list at all.
    QVERIFY(state.hasFirmwareLines());
    QVERIFY(state.firmwareLines().isEmpty());
    QVERIFY(!state.uploadActive());
    QVERIFY(state.newVersion().isEmpty());

    // The timer and the port driver already have their settings but are idle: nothing ticks or
    // polls before Connect.
    QVERIFY(!form.CommTimer->Enabled());
    QCOMPARE(form.CommTimer->interval(), 500);
    QCOMPARE(form.MultiCommPortDriver1->HwFlow(), hfNONE);
    QCOMPARE(form.MultiCommPortDriver1->EnableDTROnOpen(), false);
    QVERIFY(!form.MultiCommPortDriver1->IsPolling());
}

// "shown" is the box's text after the click and "port" the one that must be open. They differ for
// the emptied box, which stays empty while port 1 is opened.
void AppWindowTest::portBoxAsConnectReadsIt_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("port");
    QTest::newRow("12 uses 9") << "12" << "9" << 9;
    QTest::newRow("0 uses 1") << "0" << "1" << 1;
    QTest::newRow("-3 uses 1") << "-3" << "1" << 1;
    QTest::newRow("emptied box uses 1") << "" << "" << 1;
    QTest::newRow("4 uses 4") << "4" << "4" << 4;
}

void AppWindowTest::portBoxAsConnectReadsIt()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, port);
    // The device sits on the port that the row expects, not on the one typed. With "12" there is a
    // device at 9, so the check that port 9 is open fails if the handler reads the number before
    // it is held.
    PtyDevice device(port);
    QVERIFY(device.isValid());
    ShownForm window;
    TForm1& form = window.form;
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.ComportSpinEdit->setFocus();
    form.ComportSpinEdit->selectAll();
    QTest::keyClick(form.ComportSpinEdit, Qt::Key_Delete);
    QTest::keyClicks(form.ComportSpinEdit, typed);
    // This one click does two things in order: the press takes the focus from the box, which
    // corrects its number, and the release runs the handler that reads it.
    QTest::mouseClick(form.ConnectButton, Qt::LeftButton);
    QCOMPARE(form.ComportSpinEdit->text(), shown);
    QVERIFY(form.MultiCommPortDriver1->IsPortOpen(port));
    // No file is named in this test, so both upload buttons stay off although the port is open.
    QCOMPARE(enabling(form), (QList<bool>{false, true, false, false}));
}

void AppWindowTest::portBoxKeepsTheTypedNumberWhileTheFocusIsLent_data()
{
    QTest::addColumn<QString>("lender");
    QTest::newRow("right-click on Upload") << "right-click";
    QTest::newRow("Upload's menu") << "menu";
    QTest::newRow("message box") << "box";
    QTest::newRow("another window") << "window";
}

void AppWindowTest::portBoxKeepsTheTypedNumberWhileTheFocusIsLent()
{
    QFETCH(QString, lender);
    ShownForm window;
    TForm1& form = window.form;
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Upload is off in a new window, and its menu opens only while it is on.
    form.UploadButton->setEnabled(true);
    form.ComportSpinEdit->setFocus();
    form.ComportSpinEdit->selectAll();
    // 12 is above the maximum of 9, so it gives away any loss of focus that counts as leaving the
    // box: the text would turn into 9.
    QTest::keyClicks(form.ComportSpinEdit, QStringLiteral("12"));

    if (lender == "right-click" || lender == "menu") {
        // Through the window, as the platform delivers it: a press that
        // may move the focus, and the context menu request.
        if (lender == "right-click")
            QTest::mouseClick(form.windowHandle(), Qt::RightButton, {},
                              form.UploadButton->mapTo(&form, form.UploadButton->rect().center()));
        else
            form.PopupMenu1->popup(form.UploadButton->mapToGlobal(QPoint()));
        // The popup may appear only after further events have been handled, so the test waits for
        // it.
        QTRY_COMPARE(QApplication::activePopupWidget(), form.PopupMenu1);
        QCOMPARE(form.ComportSpinEdit->Value(), 12);
        QTest::keyClick(form.PopupMenu1, Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
    } else if (lender == "box") {
        // Filled in while the box is open. The 0 it starts with would show that the answerer never
        // ran.
        int underTheBox = 0;
        ModalAnswerer person([&form, &underTheBox](QWidget* box) {
            underTheBox = form.ComportSpinEdit->Value();
            QTest::keyClick(box, Qt::Key_Return);
        });
        MessageDlg(QStringLiteral("Go on?"), mtWarning, mbYesNo);
        QCOMPARE(person.seen.size(), 1);
        QCOMPARE(underTheBox, 12);
        // The window manager's part: the window is active again.
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
    } else {
        // Lives to the end of this block, so the form is active again before the other window is
        // destroyed.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QCOMPARE(form.ComportSpinEdit->Value(), 12);
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
    }
    QCOMPARE(form.ComportSpinEdit->text(), QStringLiteral("12"));
    // The focus came back to the box: moving it on to a button holds the number.
    const QWidget* focused = QApplication::focusWidget();
    // The focus may be on the spin box itself or on the line edit inside it; both count as being
    // in the box.
    QVERIFY(focused == form.ComportSpinEdit || form.ComportSpinEdit->isAncestorOf(focused));
    QTest::mouseClick(form.ConnectButton, Qt::LeftButton);
    QCOMPARE(form.ComportSpinEdit->text(), QStringLiteral("9"));
}

// There are three outcomes: a failed open changes nothing, an open port alone swaps Connect for
// Disconnect, and an open port with an existing file also turns on both upload buttons. The "."
// row names a folder, which exists but does not count as a file.
void AppWindowTest::connectEnablesByPortAndFile_data()
{
    QTest::addColumn<bool>("portOpens");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QList<bool>>("after");
    const QList<bool> unchanged{true, false, false, false};
    const QList<bool> connected{false, true, false, false};
    const QList<bool> ready{false, true, true, true};
    QTest::newRow("port does not open") << false << "example.hex" << unchanged;
    QTest::newRow("no file name") << true << "" << connected;
    QTest::newRow("file exists") << true << "example.hex" << ready;
    QTest::newRow("file is missing") << true << "missing.hex" << connected;
    QTest::newRow("name is a folder") << true << "." << connected;
}

void AppWindowTest::connectEnablesByPortAndFile()
{
    QFETCH(bool, portOpens);
    QFETCH(QString, fileName);
    QFETCH(QList<bool>, after);
    // COM5 is a pseudo-terminal, or a link to nothing that cannot open.
    std::optional<PtyDevice> device;
    if (portOpens)
        device.emplace(5);
    else
        QFile::link(QStringLiteral("/nonexistent/tty"), portsFolder.path() + QStringLiteral("/com5"));
    ShownForm window;
    TForm1& form = window.form;
    form.ComportSpinEdit->SetValue(5);
    // With no name the box is left as it starts, empty, instead of being given a path made from an
    // empty name.
    if (!fileName.isEmpty())
        form.FilenameEditbox->setText(fixtureFile(fileName));
    QTest::mouseClick(form.ConnectButton, Qt::LeftButton);
    QCOMPARE(form.MultiCommPortDriver1->IsPortOpen(5), portOpens);
    QCOMPARE(enabling(form), after);
    if (!portOpens)
        QFile::remove(portsFolder.path() + QStringLiteral("/com5"));
}

void AppWindowTest::disconnectKeepsUploadButtons()
{
    PtyDevice device(3);
    QVERIFY(device.isValid());
    ShownForm window;
    TForm1& form = window.form;
    form.ComportSpinEdit->SetValue(3);
    form.FilenameEditbox->setText(fixtureFile(QStringLiteral("example.hex")));
    QTest::mouseClick(form.ConnectButton, Qt::LeftButton);
    QCOMPARE(enabling(form), (QList<bool>{false, true, true, true}));
    QCOMPARE(TForm1Probe(form).firmwareLines().size(), 3);
    // Switched on by hand, so that Disconnect has a running timer to stop; otherwise the check
    // below would prove nothing.
    form.CommTimer->SetEnabled(true);

    QTest::mouseClick(form.DisconnectButton, Qt::LeftButton);
    QVERIFY(!form.MultiCommPortDriver1->IsPortOpen(3));
    // Only Connect and Disconnect change places. The upload buttons stay on with the port closed,
    // and the firmware lines are dropped while the list box rows and the version label stay for
    // the user to read.
    QCOMPARE(enabling(form), (QList<bool>{true, false, true, true}));
    QVERIFY(TForm1Probe(form).firmwareLines().isEmpty());
    QVERIFY(!form.CommTimer->Enabled());
    QCOMPARE(form.ListBox1->model()->rowCount(), 2);
    QCOMPARE(form.NewLabel->text(), QStringLiteral("New version number: 1.23"));
}

void AppWindowTest::uploadMenuOnlyWhileUploadIsEnabled()
{
    ShownForm window;
    TForm1& form = window.form;
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // What a right-click on the button delivers.
    const auto rightClick = [&form] {
        const QPoint where = form.UploadButton->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, where, form.UploadButton->mapToGlobal(where));
        QApplication::sendEvent(form.UploadButton, &event);
    };
    rightClick();
    QVERIFY(!QApplication::activePopupWidget());

    form.UploadButton->setEnabled(true);
    rightClick();
    QCOMPARE(QApplication::activePopupWidget(), form.PopupMenu1);
    QCOMPARE(form.PopupMenu1->actions(), QList<QAction*>{form.Instantupload});
    // An open popup grabs mouse and keyboard, so it is closed before the test ends.
    form.PopupMenu1->close();
}

void AppWindowTest::forceButtonShowsItsTooltip()
{
    ShownForm window;
    TForm1& form = window.form;
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // findChildren also returns widgets that are windows of their own, such as the popup menu.
    // Comparing window() with the form leaves those out.
    for (const QWidget* widget : form.findChildren<QWidget*>())
        if (widget->window() == &form && widget != form.ForceUpldBTN)
            QVERIFY2(widget->toolTip().isEmpty(), qPrintable(widget->objectName()));
    // The tooltip has to appear even though the button is off, which is how a user first meets it.
    QVERIFY(!form.ForceUpldBTN->isEnabled());
    QTest::mouseMove(form.ForceUpldBTN);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("Force Upload"));
    // The tooltip belongs to the whole application, so it is put away before the next test.
    QToolTip::hideText();
}

void AppWindowTest::tabOrder()
{
    ShownForm window;
    TForm1& form = window.form;
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Tab skips disabled widgets, and in a new window three of these buttons are off.
    for (QPushButton* button : form.findChildren<QPushButton*>())
        button->setEnabled(true);
    form.FilenameEditbox->setFocus();
    QStringList order;
    // The name is noted before each Tab, so ten rounds give the nine stops and then the first one
    // again, which shows that the order closes into a ring.
    for (int step = 0; step < 10; ++step) {
        QWidget* focused = QApplication::focusWidget();
        // The port box's focus sits in its inner line edit.
        order.append(focused->parentWidget() == form.ComportSpinEdit ? form.ComportSpinEdit->objectName()
                                                                      : focused->objectName());
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    QCOMPARE(order, (QStringList{"FilenameEditbox", "ListBox1", "OpenFileButton", "ComportSpinEdit", "ConnectButton",
                                 "DisconnectButton", "UploadButton", "ForceUpldBTN", "CloseBTN", "FilenameEditbox"}));
}

void AppWindowTest::closeReleasesAndStops()
{
    ShownForm window;
    TForm1& form = window.form;
    // Gives the close button a running timer to stop.
    form.CommTimer->SetEnabled(true);
    QTest::mouseClick(form.CloseBTN, Qt::LeftButton);
    // Closing only hides the window. The form object still belongs to the fixture, so its state
    // can be read afterwards.
    QVERIFY(!form.isVisible());
    QVERIFY(!TForm1Probe(form).hasFirmwareLines());
    QVERIFY(!form.CommTimer->Enabled());
}

QUMO_APP_TEST_MAIN(AppWindowTest)
#include "tst_appwindow.moc"
