// The window on a screen that scales it (QT_SCALE_FACTOR, set by CTest), on a
// real X server (Xvfb): grabbed at the screen's device pixels and kept as a
// PNG, with each caption's ink as tall as the design's at that scale.
#include "app/Main.h"

#include "AppTestMain.h"
#include "CaptionInk.h"
#include "CaptionRects.h"
#include "FirmwareFixture.h"
#include "FormProbe.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace {

// The scale that CTest asks Qt for.
qreal requestedScale()
{
    return qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
}

// Where a control's caption is drawn, in the window's device pixels.
QRect captionOnScreen(const QWidget* control, const QWidget* window, qreal scale)
{
    QRect room = control->rect();
    int bevel = 0;
    if (const auto* button = qobject_cast<const QPushButton*>(control)) {
        room = captionRect(button);
        // A fractional scale may round the bevel into the caption's room.
        bevel = 1;
    } else if (const auto* group = qobject_cast<const QGroupBox*>(control)) {
        room = captionRect(group);
    }
    return onScreen({control->mapTo(window, room.topLeft()), room.size()}, scale, bevel);
}

} // namespace

class AppScaledCaptionsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void captionInkGrowsWithTheScale_data();
    void captionInkGrowsWithTheScale();

private:
    std::unique_ptr<TForm1> form;
    QImage shot;
    qreal scale = 1;
};

void AppScaledCaptionsTest::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    scale = requestedScale();
    QApplication::setCursorFlashTime(0);
    form = std::make_unique<TForm1>();
    form->show();
    QCOMPARE(form->devicePixelRatio(), scale);
    form->FilenameEditbox->setText(fixtureFile(QStringLiteral("example.hex")));
    TForm1Probe::setCaption(form->VersionLabel, "Curent version: 1.22");
    // Every caption in its full colour; a disabled one is drawn faint.
    for (QPushButton* button : {form->DisconnectButton, form->UploadButton, form->ForceUpldBTN})
        button->setEnabled(true);
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QTest::qWait(200);
    shot = form->screen()->grabWindow(form->winId()).toImage();
    const QString path = QStringLiteral(QUMO_SCREENSHOT_FOLDER "/main-window-%1x.png").arg(scale);
    QDir().mkpath(QFileInfo(path).path());
    QVERIFY(shot.save(path));
    QCOMPARE(shot.size(), (QSizeF(403, 340) * scale).toSize());
}

void AppScaledCaptionsTest::captionInkGrowsWithTheScale_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("designHeight");
    // The ink heights of the window at scale 1, in MS Sans Serif 8 point
    // ("!" in its bold stand-in). "..." has too little ink to measure.
    const auto row = [](const char* control, int designHeight) {
        QTest::newRow(control) << QString::fromLatin1(control) << designHeight;
    };
    row("SelectHexFileGroupBox", 9);
    row("Label2", 9);
    row("SelectComportGroupBox", 11);
    row("Label1", 11);
    row("ConnectButton", 9);
    row("DisconnectButton", 9);
    row("UploadButton", 11);
    row("ForceUpldBTN", 15);
    row("VersionLabel", 9);
    row("NewLabel", 9);
    row("CloseBTN", 9);
}

void AppScaledCaptionsTest::captionInkGrowsWithTheScale()
{
    QFETCH(QString, control);
    QFETCH(int, designHeight);
    const auto* widget = form->findChild<QWidget*>(control);
    QVERIFY(widget);
    const QRect ink = inkIn(shot, captionOnScreen(widget, form.get(), scale));
    QVERIFY2(!ink.isEmpty(), "no ink where the caption is drawn");
    QVERIFY2(inkHeightAtScale(ink.height(), designHeight, scale),
             qPrintable(QStringLiteral("ink %1x%2 px at scale %3; a caption %4 px tall at scale 1 should be %5 px")
                            .arg(ink.width())
                            .arg(ink.height())
                            .arg(scale)
                            .arg(designHeight)
                            .arg(designHeight * scale)));
}

QUMO_APP_TEST_MAIN(AppScaledCaptionsTest)
#include "tst_appscaledcaptions.moc"
