// What a person sees: the window on a real X server (Xvfb), grabbed from the
// screen and kept as a PNG, with every control where the design puts it and
// drawn there, uncovered.
#include "app/Main.h"
#include "app/toolkit/ProgressBar.h"
#include "app/toolkit/SpinEdit.h"

#include "AppTestMain.h"
#include "FirmwareFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

namespace {

bool nearlyEqual(QRgb a, QRgb b)
{
    constexpr int shade = 24;
    return qAbs(qRed(a) - qRed(b)) <= shade && qAbs(qGreen(a) - qGreen(b)) <= shade
           && qAbs(qBlue(a) - qBlue(b)) <= shade;
}

} // namespace

class AppScreenshotTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void centredOnTheDesktop();
    void controlsWhereTheDesignPutsThem_data();
    void controlsWhereTheDesignPutsThem();

private:
    std::unique_ptr<TForm1> form;
    QImage shot;
};

void AppScreenshotTest::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // No caret blinking, so the screen and a control's own drawing agree.
    QApplication::setCursorFlashTime(0);
    form = std::make_unique<TForm1>();
    form->show();
    form->FilenameEditbox->setText(fixtureFile(QStringLiteral("example.hex")));
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QTest::qWait(200);
    shot = form->screen()->grabWindow(form->winId()).toImage();
    const QString path = QStringLiteral(QUMO_SCREENSHOT);
    QDir().mkpath(QFileInfo(path).path());
    QVERIFY(shot.save(path));
    QCOMPARE(shot.size(), QSize(403, 340));
}

void AppScreenshotTest::centredOnTheDesktop()
{
    const QRect desktop = form->screen()->geometry();
    const QRect outer = form->frameGeometry();
    QCOMPARE(outer.topLeft(),
             QPoint((desktop.width() - outer.width()) / 2, (desktop.height() - outer.height()) / 2));
}

void AppScreenshotTest::controlsWhereTheDesignPutsThem_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("place");
    const auto row = [](const char* control, const char* parent, QRect place) {
        QTest::newRow(control) << QString::fromLatin1(control) << QString::fromLatin1(parent) << place;
    };
    row("SelectHexFileGroupBox", "Form1", {0, 0, 403, 193});
    row("Label2", "SelectHexFileGroupBox", {8, 25, 45, 13});
    row("FilenameEditbox", "SelectHexFileGroupBox", {56, 19, 305, 21});
    row("ListBox1", "SelectHexFileGroupBox", {2, 56, 399, 135});
    row("OpenFileButton", "SelectHexFileGroupBox", {368, 16, 25, 25});
    row("SelectComportGroupBox", "Form1", {0, 193, 403, 49});
    row("Label1", "SelectComportGroupBox", {8, 25, 42, 13});
    row("ComportSpinEdit", "SelectComportGroupBox", {56, 19, 49, 22});
    row("ConnectButton", "SelectComportGroupBox", {112, 16, 75, 25});
    row("DisconnectButton", "SelectComportGroupBox", {192, 16, 75, 25});
    row("GroupBox3", "Form1", {0, 242, 403, 49});
    row("UploadButton", "GroupBox3", {16, 10, 65, 33});
    row("ProgressBar1", "GroupBox3", {104, 16, 289, 25});
    row("ForceUpldBTN", "GroupBox3", {80, 10, 17, 33});
    row("Panel1", "Form1", {0, 291, 403, 49});
    row("CloseBTN", "Panel1", {320, 16, 75, 25});
    // Labels sized to their text: only their place is given.
    row("VersionLabel", "Panel1", {8, 0, -1, -1});
    row("NewLabel", "Panel1", {8, 16, -1, -1});
}

void AppScreenshotTest::controlsWhereTheDesignPutsThem()
{
    QFETCH(QString, control);
    QFETCH(QString, parent);
    QFETCH(QRect, place);
    auto* widget = form->findChild<QWidget*>(control);
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->pos(), place.topLeft());
    if (place.width() >= 0)
        QCOMPARE(widget->size(), place.size());
    if (widget->size().isEmpty())
        return;

    // The screen shows the control's own drawing at that place: drawn over
    // what the screen shows there, it changes nothing but the shade of
    // blended edges. Only the column that "!" lays over Upload's right edge
    // may differ.
    const QRect onScreen(widget->mapTo(form.get(), QPoint(0, 0)), widget->size());
    const QImage seen = shot.copy(onScreen).convertToFormat(QImage::Format_RGB32);
    QImage drawn = seen;
    {
        QPainter painter(&drawn);
        widget->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    const int coveredColumn = widget == form->UploadButton ? 64 : -1;
    int differing = 0;
    for (int y = 0; y < seen.height(); ++y)
        for (int x = 0; x < seen.width(); ++x)
            if (x != coveredColumn && !nearlyEqual(seen.pixel(x, y), drawn.pixel(x, y)))
                ++differing;
    QCOMPARE(differing, 0);
}

QUMO_APP_TEST_MAIN(AppScreenshotTest)
#include "tst_appscreenshot.moc"
