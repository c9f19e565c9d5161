// The toolkit behaviour that the window relies on: the port box's reading
// and typing rules, the progress bar's step, the timer's switch and pace,
// the message boxes and their wrapping, and the error box of a failure that
// escapes an event handler.
#include "app/Application.h"
#include "app/toolkit/MessageDialogs.h"
#include "app/toolkit/ProgressBar.h"
#include "app/toolkit/SpinEdit.h"
#include "app/toolkit/Timer.h"

#include "AppTestMain.h"
#include "ModalAnswerer.h"

#include <QAbstractEventDispatcher>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTextLayout>
#include <QtMath>
#include <QVBoxLayout>

#include <chrono>
#include <stdexcept>
#include <thread>

// QTest keeps the cells of a data table as meta-typed values. This declaration lets addColumn and
// QFETCH carry a std::function, so a row can hold the very code that fails. It has to stand at
// global scope, ahead of the first use.
Q_DECLARE_METATYPE(std::function<void()>)

namespace {

// A port box beside a button, in an active window, as on the real form.
struct SpinEditFixture {
    // The window owns the box and the button as children and deletes them with itself, so the
    // fixture needs no destructor and both pointers last as long as it does.
    QWidget window;
    TSpinEdit* box = new TSpinEdit(&window);
    QPushButton* button = new QPushButton(QStringLiteral("Connect"), &window);

    SpinEditFixture()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(box);
        layout->addWidget(button);
        // The typing and arrow tables count on these bounds: 1 and 9 are where a number is held.
        // The starting "1" matters too, because text typed without a selection is added to it.
        box->SetMinValue(1);
        box->SetMaxValue(9);
        box->SetValue(1);
        window.show();
        window.activateWindow();
    }
    QString text() const { return box->text(); }
};

// The height of the text laid out `width` wide: lines break between words,
// and inside a word only where it does not fit a line by itself.
int wrappedHeight(const QString& text, const QFont& font, int width)
{
    // QTextLayout breaks lines at the Unicode line separator and not at a newline, so each newline
    // is swapped first. The copy is needed because replace() changes the string it is called on.
    QTextLayout layout(QString(text).replace(u'\n', QChar::LineSeparator), font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    // The width has to be set before the height is read, since it decides how much text the line
    // takes. createLine() returns an invalid line once the text is used up, which ends the loop;
    // empty lines between two breaks still add their height.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        height += line.height();
    }
    layout.endLayout();
    return qCeil(height);
}

// An object whose custom event fails, as a handler may.
class FailingObject : public QObject {
public:
    explicit FailingObject(std::function<void()> failure)
        : failure(std::move(failure))
    {
    }
    bool event(QEvent* event) override
    {
        // Only QEvent::User runs the failure, so events that Qt sends to the object by itself stay
        // harmless. A throwing failure leaves through event() into the code that delivered the
        // event, and the return below is not reached.
        if (event->type() != QEvent::User)
            return QObject::event(event);
        failure();
        return true;
    }

private:
    std::function<void()> failure;
};

} // namespace

// QTest runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name, which then runs once for each row. Every test
// builds its own widgets, so no state passes from one to the next through this class.
class AppToolkitTest : public QObject {
    Q_OBJECT
private slots:
    void typingIntoThePortBox_data();
    void typingIntoThePortBox();
    void enterIsRefused();
    void pastingIsNotFiltered();
    void arrowsStopAtTheBounds_data();
    void arrowsStopAtTheBounds();
    void progressBarStepWrapsToItsMinimum();
    void emptyProgressRangeIsNoBusyIndicator();
    void switchingOnARunningTimerKeepsItsInterval();
    void timerNeverTicksEarly();
    void messageBoxes_data();
    void messageBoxes();
    void messageBoxTextIsPlainWithLineBreaks();
    void messageBoxWrapsAtHalfTheScreen_data();
    void messageBoxWrapsAtHalfTheScreen();
    void timersGoOnUnderABox();
    void applicationTitle_data();
    void applicationTitle();
    void failureEscapingAHandlerShowsTheErrorBox_data();
    void failureEscapingAHandlerShowsTheErrorBox();
};

// Each row gives the box's text and value twice: while it has the focus and after a click
// elsewhere. Typed "12" stays 12 as long as the focus is there and turns into 9 on leaving. Text
// that is no whole number reads as 1 both times and is left as typed.
void AppToolkitTest::typingIntoThePortBox_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shownWhileFocused");
    QTest::addColumn<int>("valueWhileFocused");
    QTest::addColumn<QString>("shownAfterLeaving");
    QTest::addColumn<int>("valueAfterLeaving");
    // Taken from the locale, so that the row types a character that counts as a decimal sign
    // wherever the test runs, be it a full stop or a comma.
    const QString separator = QLocale().decimalPoint();
    QTest::newRow("12 is held at 9") << "12" << "12" << 12 << "9" << 9;
    QTest::newRow("0 becomes 1") << "0" << "0" << 0 << "1" << 1;
    QTest::newRow("-3 becomes 1") << "-3" << "-3" << -3 << "1" << 1;
    QTest::newRow("a sign is kept") << "+7" << "+7" << 7 << "+7" << 7;
    // Refusal works key by key: "4" gets in, then "x", "Y" and "!" are dropped one after the other
    // without undoing what is already there.
    QTest::newRow("letters are refused") << "4xY!" << "4" << 4 << "4" << 4;
    QTest::newRow("a blank is refused") << " 5" << "5" << 5 << "5" << 5;
    QTest::newRow("a decimal number reads as 1") << "3" + separator + "5" << "3" + separator + "5" << 1
                                                 << "3" + separator + "5" << 1;
    QTest::newRow("a lone sign reads as 1") << "-" << "-" << 1 << "-" << 1;
    // The number has eleven digits and the largest 32-bit int is 2147483647, so it cannot be
    // converted. It is therefore not held at 9 like 12, but read as 1 with its text untouched.
    QTest::newRow("past int reads as 1") << "99999999999" << "99999999999" << 1 << "99999999999" << 1;
    QTest::newRow("emptied box reads as 1") << "" << "" << 1 << "" << 1;
}

void AppToolkitTest::typingIntoThePortBox()
{
    QFETCH(QString, typed);
    QFETCH(QString, shownWhileFocused);
    QFETCH(int, valueWhileFocused);
    QFETCH(QString, shownAfterLeaving);
    QFETCH(int, valueAfterLeaving);
    SpinEditFixture fixture;
    QVERIFY(QTest::qWaitForWindowActive(&fixture.window));
    fixture.box->setFocus();
    // The box starts with "1". Deleting it with a key of its own, instead of typing over the
    // selection, also leaves an empty box in the row that types nothing.
    fixture.box->selectAll();
    QTest::keyClick(fixture.box, Qt::Key_Delete);
    QTest::keyClicks(fixture.box, typed);
    QCOMPARE(fixture.text(), shownWhileFocused);
    QCOMPARE(fixture.box->Value(), valueWhileFocused);

    // The press of a click moves the focus before the button acts.
    QString seenByTheClick;
    // The text is copied inside the clicked handler, which shows that the correction is already
    // done when a handler runs. A comparison after the click alone would also pass if the box were
    // corrected later.
    connect(fixture.button, &QPushButton::clicked, [&] { seenByTheClick = fixture.text(); });
    QTest::mouseClick(fixture.button, Qt::LeftButton);
    QCOMPARE(seenByTheClick, shownAfterLeaving);
    QCOMPARE(fixture.box->Value(), valueAfterLeaving);
}

void AppToolkitTest::enterIsRefused()
{
    SpinEditFixture fixture;
    QVERIFY(QTest::qWaitForWindowActive(&fixture.window));
    fixture.box->setFocus();
    // A plain spin box emits editingFinished on Return and on Enter, so a count of zero shows that
    // neither key got through. The focus stays in the box during the test, as losing it would emit
    // the signal too.
    QSignalSpy finished(fixture.box, &QAbstractSpinBox::editingFinished);
    QTest::keyClicks(fixture.box, QStringLiteral("5"));
    QTest::keyClick(fixture.box, Qt::Key_Return);
    QTest::keyClick(fixture.box, Qt::Key_Enter);
    QCOMPARE(finished.count(), 0);
    // Nothing was selected, so the 5 lands behind the starting 1. That 15 is above the maximum of
    // 9 and still stands shows that Enter did not correct the number either.
    QCOMPARE(fixture.text(), QStringLiteral("15"));
}

// The counterpart of the typed "4xY!", where the letters are dropped: text from the clipboard
// arrives whole. "4x" is no number, so the value reads as 1 and not as 4.
void AppToolkitTest::pastingIsNotFiltered()
{
    SpinEditFixture fixture;
    QVERIFY(QTest::qWaitForWindowActive(&fixture.window));
    fixture.box->setFocus();
    fixture.box->selectAll();
    QGuiApplication::clipboard()->setText(QStringLiteral("4x"));
    QTest::keyClick(fixture.box, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(fixture.text(), QStringLiteral("4x"));
    QCOMPARE(fixture.box->Value(), 1);
}

// The step is taken from the value as read, and the result is then held within 1 to 9. Down from
// 12 gives 11, held at 9; down from 0 gives -1, held at 1. The text "x" reads as 1, so a step up
// shows 2.
void AppToolkitTest::arrowsStopAtTheBounds_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("result");
    QTest::newRow("up from 3") << "3" << int(Qt::Key_Up) << "4";
    QTest::newRow("down from 3") << "3" << int(Qt::Key_Down) << "2";
    QTest::newRow("up at 9 stays") << "9" << int(Qt::Key_Up) << "9";
    QTest::newRow("down at 1 stays") << "1" << int(Qt::Key_Down) << "1";
    QTest::newRow("down from 12 is held") << "12" << int(Qt::Key_Down) << "9";
    QTest::newRow("up from 12 is held") << "12" << int(Qt::Key_Up) << "9";
    QTest::newRow("down from 0 is held") << "0" << int(Qt::Key_Down) << "1";
    QTest::newRow("up from 0") << "0" << int(Qt::Key_Up) << "1";
    QTest::newRow("up from no number") << "x" << int(Qt::Key_Up) << "2";
}

void AppToolkitTest::arrowsStopAtTheBounds()
{
    QFETCH(QString, start);
    QFETCH(int, key);
    QFETCH(QString, result);
    SpinEditFixture fixture;
    QVERIFY(QTest::qWaitForWindowActive(&fixture.window));
    fixture.box->setFocus();
    // Set by code and not by keys, since the key filter would refuse the "x" of the last row.
    // Numbers outside the bounds also stay as they are until the arrow key is pressed.
    fixture.box->SetText(start);
    QTest::keyClick(fixture.box, Qt::Key(key));
    QCOMPARE(fixture.text(), result);
}

// From 2 of 3 the first step fills the bar and leaves it full; only the step after that goes back
// to 0. Position() and Qt's own value() are both compared, so the number kept and the bar drawn
// cannot drift apart.
void AppToolkitTest::progressBarStepWrapsToItsMinimum()
{
    TProgressBar bar;
    bar.SetMax(3);
    bar.SetPosition(2);
    bar.StepIt();
    QCOMPARE(bar.Position(), 3);
    QCOMPARE(bar.value(), 3);
    bar.StepIt();
    QCOMPARE(bar.Position(), 0);
    QCOMPARE(bar.value(), 0);
}

// Qt draws a progress bar whose minimum and maximum are both 0 as a busy indicator. TProgressBar
// has to report the maximum of 0 that it was given and still avoid that drawing.
void AppToolkitTest::emptyProgressRangeIsNoBusyIndicator()
{
    TProgressBar bar;
    bar.SetMax(0);
    QCOMPARE(bar.Max(), 0);
    QCOMPARE(bar.value(), bar.minimum());
    // Drawn as a bar with nothing done yet, not as Qt's moving busy chunk.
    TProgressBar unstarted;
    // A range of 0 to 1 with no step taken gives the picture of an ordinary empty bar. Both bars
    // need the same size, because images of different sizes never compare equal.
    unstarted.SetMax(1);
    bar.resize(200, 20);
    unstarted.resize(bar.size());
    QCOMPARE(bar.grab().toImage(), unstarted.grab().toImage());
}

void AppToolkitTest::switchingOnARunningTimerKeepsItsInterval()
{
    TTimer timer;
    timer.setInterval(500);
    timer.SetEnabled(true);
    // After 150 of the 500 ms about 350 are left. A restart would put the remaining time back to
    // about 500, above dueBefore, while a timer left alone can only have the same or less.
    QTest::qWait(150);
    const int dueBefore = timer.remainingTime();
    timer.SetEnabled(true);
    QVERIFY2(timer.remainingTime() <= dueBefore, "switching on restarted the interval");
    timer.SetEnabled(false);
    QVERIFY(!timer.Enabled());
}

// The event loop is asked for a precise timer, which never fires early (a
// coarse one may, by up to 5 %), and each tick rearms it for a whole
// interval, so that a tick that came late does not bring the next closer.
void AppToolkitTest::timerNeverTicksEarly()
{
    // With these numbers the thread wakes at about 900 ms. At the old pace the next tick would be
    // due at 1000, some 100 ms later; a rearmed timer has close to 500 left. The check at the end
    // sets the limit at 500 - 400 = 100.
    constexpr int interval = 500;
    constexpr int lateness = 400;
    TTimer timer;
    timer.setInterval(interval);
    timer.SetEnabled(true);
    // The dispatcher's list shows what was really registered with the event loop, whatever the
    // timer says of itself. The timer must be on by now, or the list would be empty.
    const QList<QAbstractEventDispatcher::TimerInfo> asked
        = QAbstractEventDispatcher::instance()->registeredTimers(&timer);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].interval, interval);
    QCOMPARE(asked[0].timerType, Qt::PreciseTimer);

    // The thread is busy when the first tick is due, so it comes late.
    std::this_thread::sleep_for(std::chrono::milliseconds(interval + lateness));
    // A negative value means that no tick has come yet, so the handler notes the first tick only.
    // Connecting after the sleep loses nothing, because no event is handled while the thread
    // sleeps.
    int dueAfterLateTick = -1;
    connect(&timer, &QTimer::timeout, [&] {
        if (dueAfterLateTick < 0)
            dueAfterLateTick = timer.remainingTime();
    });
    QTRY_VERIFY_WITH_TIMEOUT(dueAfterLateTick >= 0, 10000);
    timer.SetEnabled(false);
    // At the old pace the next tick would be due in what is left of the
    // interval after the lateness.
    QVERIFY2(dueAfterLateTick > interval - lateness, qPrintable(QString::number(dueAfterLateTick)));
}

void AppToolkitTest::messageBoxes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("shown");
    // The answerer notes a box as title, text, icon and buttons with bars between them, and the
    // button captions keep their ampersands. In the rows below, Escape on a box with a lone OK
    // gives mrOk, whereas with Yes and No it gives mrNo.
    const QString warning = QStringLiteral("Warning|Go on?|Warning|&Yes/&No");
    const QString information = QStringLiteral("Information|Go on?|Information|OK");
    QTest::newRow("Enter chooses Yes") << int(mtWarning) << int(mbYesNo) << "Enter" << int(mrYes) << warning;
    QTest::newRow("Escape chooses No") << int(mtWarning) << int(mbYesNo) << "Escape" << int(mrNo) << warning;
    QTest::newRow("closing chooses No") << int(mtWarning) << int(mbYesNo) << "close" << int(mrNo) << warning;
    QTest::newRow("No clicked") << int(mtWarning) << int(mbYesNo) << "&No" << int(mrNo) << warning;
    QTest::newRow("Yes clicked") << int(mtWarning) << int(mbYesNo) << "&Yes" << int(mrYes) << warning;
    QTest::newRow("Enter chooses OK") << int(mtInformation) << int(mbOK) << "Enter" << int(mrOk) << information;
    QTest::newRow("Escape chooses OK") << int(mtInformation) << int(mbOK) << "Escape" << int(mrOk) << information;
}

void AppToolkitTest::messageBoxes()
{
    QFETCH(int, type);
    QFETCH(int, buttons);
    QFETCH(QString, answer);
    QFETCH(int, result);
    QFETCH(QString, shown);
    // It has to exist before MessageDlg is called, as that call returns only once the box is
    // answered. An answer that is none of the three words is taken as the caption of the button to
    // click.
    ModalAnswerer person(answer == "Enter"    ? ModalAnswerer::pressKey(Qt::Key_Return)
                         : answer == "Escape" ? ModalAnswerer::pressKey(Qt::Key_Escape)
                         : answer == "close"  ? ModalAnswerer::Answer([](QWidget* box) { box->close(); })
                                              : ModalAnswerer::clickButton(answer));
    const TModalResult got = MessageDlg(QStringLiteral("Go on?"), TMsgDlgType(type), TMsgDlgButtons(buttons));
    QCOMPARE(int(got), result);
    // Comparing the whole list also shows that exactly one box came up.
    QCOMPARE(person.seen, QStringList{shown});
}

void AppToolkitTest::messageBoxTextIsPlainWithLineBreaks()
{
    // Starts at a value that the test does not accept, so it can pass only if the answerer found
    // the label and read its format.
    Qt::TextFormat format = Qt::AutoText;
    ModalAnswerer person([&format](QWidget* box) {
        // Qt gives the text label of a message box this object name. The format is read while the
        // box is open, since the box is within reach only during the call of MessageDlg.
        format = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->textFormat();
        QTest::keyClick(box, Qt::Key_Return);
    });
    // Two lone carriage returns become two line breaks, while a carriage return with a line feed
    // becomes one. The tags must come out as typed, not as bold text.
    MessageDlg(QStringLiteral("Current version: <b>1.0</b>\r\rNew\r\nversion"), mtInformation, mbOK);
    QCOMPARE(person.seen,
             QStringList{QStringLiteral("Information|Current version: <b>1.0</b>\n\nNew\nversion|Information|OK")});
    QCOMPARE(format, Qt::PlainText);
}

void AppToolkitTest::messageBoxWrapsAtHalfTheScreen_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wrapped");
    QTest::newRow("short text keeps its width") << "Upload complete" << false;
    QTest::newRow("line breaks alone") << "Current version: 1.0\r\rNew version: 1.23" << false;
    // 120 times 16 characters with blanks can be broken between words. The 1024 characters of the
    // next row have no blank, so they fit only if the line breaks inside the word.
    QTest::newRow("long text") << QStringLiteral("Firmware record ").repeated(120) << true;
    QTest::newRow("one long word") << QStringLiteral("0123456789ABCDEF").repeated(64) << true;
}

void AppToolkitTest::messageBoxWrapsAtHalfTheScreen()
{
    QFETCH(QString, text);
    QFETCH(bool, wrapped);
    QRect screen;
    QRect box;
    QRect label;
    int textHeight = 0;
    // All measures are taken while the box is on the screen and compared after it has closed. The
    // text height is worked out from the label's own font and width, so it fits whatever width the
    // box chose.
    ModalAnswerer person([&](QWidget* window) {
        const auto* textLabel = window->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        screen = window->screen()->geometry();
        box = window->frameGeometry();
        label = QRect(textLabel->mapTo(window, QPoint(0, 0)), textLabel->size());
        textHeight = wrappedHeight(textLabel->text(), textLabel->font(), textLabel->width());
        QTest::keyClick(window, Qt::Key_Return);
    });
    MessageDlg(text, mtInformation, mbOK);
    QCOMPARE(person.seen.size(), 1);
    const int half = screen.width() / 2;
    if (wrapped)
        QCOMPARE(label.width(), half);
    else
        QVERIFY(label.width() < half);
    // All of the text is shown, in a box centred on the screen.
    QVERIFY2(label.height() >= textHeight, qPrintable(QStringLiteral("%1 px of text in %2 px").arg(textHeight).arg(label.height())));
    QVERIFY(label.right() < box.width() && label.bottom() < box.height());
    // Halving whole pixels may round either way, hence the tolerance of one pixel.
    QVERIFY(qAbs(box.center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(box.center().y() - screen.center().y()) <= 1);
}

void AppToolkitTest::timersGoOnUnderABox()
{
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(10);
    ModalAnswerer person([&ticks](QWidget* box) {
        // QTRY_VERIFY handles events while it waits, so these ticks arrive with the box still
        // open. Only then is the key sent that lets MessageDlg return.
        QTRY_VERIFY(ticks >= 3);
        QTest::keyClick(box, Qt::Key_Return);
    });
    const int before = ticks;
    MessageDlg(QStringLiteral("Wait"), mtWarning, mbYesNo);
    QVERIFY(ticks - before >= 3);
}

// The title is the file name after the last slash, cut at its first full stop, with all but the
// first letter put in lower case. "/opt/qUMO.exe" gives "qUMO" and then "qumo"; "Qumo.v2.exe"
// loses ".v2" as well.
void AppToolkitTest::applicationTitle_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("title");
    QTest::newRow("Linux") << "/usr/local/bin/Qumo-uploader" << "Qumo-uploader";
    QTest::newRow("Windows") << "C:/Program Files/Qumo/Qumo-uploader.exe" << "Qumo-uploader";
    QTest::newRow("upper case") << "/opt/QUMO-UPLOADER.EXE" << "Qumo-uploader";
    QTest::newRow("first letter kept") << "/opt/qUMO.exe" << "qumo";
    QTest::newRow("up to the first full stop") << "/opt/Qumo.v2.exe" << "Qumo";
}

void AppToolkitTest::applicationTitle()
{
    QFETCH(QString, executable);
    QFETCH(QString, title);
    QCOMPARE(TApplication::TitleOf(executable), title);
}

void AppToolkitTest::failureEscapingAHandlerShowsTheErrorBox_data()
{
    QTest::addColumn<std::function<void()>>("failure");
    QTest::addColumn<QString>("text");
    // The returned function keeps only the pointer to the message and throws much later, in the
    // test itself. That works because the messages are string literals, which last as long as the
    // program.
    const auto fail = [](const char* message) { return [message] { throw std::runtime_error(message); }; };
    QTest::newRow("full stop added") << std::function<void()>(fail("List index out of bounds: 5"))
                                     << "List index out of bounds: 5.";
    QTest::newRow("full stop kept") << std::function<void()>(fail("Stopped.")) << "Stopped.";
    QTest::newRow("lower character kept") << std::function<void()>(fail("Stopped (5)")) << "Stopped (5)";
    // A full stop is added when the last character sorts above it. The slash (0x2F) comes right
    // after the full stop (0x2E) and gets one; the closing bracket (0x29) comes before it and does
    // not. An empty message has no last character and stays empty.
    QTest::newRow("slash sorts above") << std::function<void()>(fail("a/")) << "a/.";
    QTest::newRow("empty message") << std::function<void()>(fail("")) << "";
    QTest::newRow("not a std::exception") << std::function<void()>([] { throw 42; }) << "Unknown failure.";
}

void AppToolkitTest::failureEscapingAHandlerShowsTheErrorBox()
{
    QFETCH(std::function<void()>, failure);
    QFETCH(QString, text);
    FailingObject failing(failure);
    bool laterEventHandled = false;
    ModalAnswerer person(ModalAnswerer::pressKey(Qt::Key_Return));
    // Posted and not sent, so that the failure happens inside the event loop and not in a call
    // made by this function. The queue takes ownership of the event, which is why it is made with
    // new.
    QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
    // Shows that the event loop outlives the failure: this runs only if events are still handled
    // afterwards.
    QTimer::singleShot(0, [&laterEventHandled] { laterEventHandled = true; });
    QTRY_VERIFY(laterEventHandled);
    QTRY_COMPARE(person.seen, QStringList{"tst_apptoolkit|" + text + "|Critical|OK"});
}

QUMO_APP_TEST_MAIN(AppToolkitTest)
#include "tst_apptoolkit.moc"
