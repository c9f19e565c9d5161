// The window's faces, and that every caption fits its control: with the MS
// Sans Serif recreation that the design was measured in, with the scalable
// face that takes its place on a screen of two device pixels to the pixel
// (CTest gives the program a second such screen), and again with the
// stand-in face used where the recreation is not installed.
#include "app/Main.h"

#include "AppTestMain.h"
#include "CaptionRects.h"
#include "FirmwareFixture.h"
#include "FormProbe.h"
#include "HelperChecks.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScreen>

namespace {

// The window's own controls, not those of its file dialog.
template <typename Control>
QList<Control*> controlsOf(TForm1& form)
{
    QList<Control*> controls;
    for (Control* control : form.findChildren<Control*>())
        if (control->window() == &form)
            controls.append(control);
    return controls;
}

// The window with a loaded file and a device version, as during use.
bool fillIn(TForm1& form)
{
    form.FilenameEditbox->setText(fixtureFile(QStringLiteral("example.hex")));
    HELPER_COMPARE(form.NewLabel->text(), QStringLiteral("New version number: 1.23"));
    TForm1Probe::setCaption(form.VersionLabel, "Curent version: 1.22");
    return true;
}

bool captionsFit(TForm1& form)
{
    for (QPushButton* button : controlsOf<QPushButton>(form)) {
        const QRect room = captionRect(button);
        const QFontMetrics metrics(button->font());
        HELPER_VERIFY2(metrics.horizontalAdvance(button->text()) <= room.width(), qPrintable(button->objectName()));
        HELPER_VERIFY2(metrics.height() <= room.height(), qPrintable(button->objectName()));
    }
    for (QLabel* label : controlsOf<QLabel>(form)) {
        const QString name = label->objectName();
        HELPER_VERIFY2(label->width() >= label->sizeHint().width(), qPrintable(name));
        HELPER_VERIFY2(label->height() >= label->sizeHint().height(), qPrintable(name));
        for (const QWidget* sibling : label->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (sibling != label)
                HELPER_VERIFY2(!label->geometry().intersects(sibling->geometry()),
                               qPrintable(name + " runs into " + sibling->objectName()));
    }
    // Rows of the record list have the height the design gives them.
    HELPER_COMPARE(form.ListBox1->sizeHintForRow(0), 13);
    HELPER_VERIFY(QFontMetrics(form.ListBox1->font()).height() <= 13);
    for (QGroupBox* group : controlsOf<QGroupBox>(form)) {
        if (group->title().isEmpty())
            continue;
        const QRect title = captionRect(group);
        HELPER_VERIFY2(group->rect().contains(title), qPrintable(group->objectName()));
        for (const QWidget* child : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            HELPER_VERIFY2(!title.intersects(child->geometry()),
                           qPrintable(group->objectName() + " title runs into " + child->objectName()));
    }
    return true;
}

bool forceButtonFace(const TForm1& form)
{
    const QFontInfo face(form.ForceUpldBTN->font());
    HELPER_COMPARE(face.pixelSize(), 21);
    HELPER_VERIFY(face.bold());
    const QPalette colours = form.ForceUpldBTN->palette();
    HELPER_COMPARE(colours.color(QPalette::Active, QPalette::ButtonText), QColor(Qt::red));
    HELPER_COMPARE(colours.color(QPalette::Disabled, QPalette::ButtonText),
                   form.UploadButton->palette().color(QPalette::Disabled, QPalette::ButtonText));
    return true;
}

bool drawnFromOutlines(const QFont& font)
{
    const QFontInfo face(font);
    return QFontDatabase::isSmoothlyScalable(face.family(), face.styleName());
}

QScreen* screenOfRatio(qreal devicePixelRatio)
{
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->devicePixelRatio() == devicePixelRatio)
            return screen;
    return nullptr;
}

bool moveTo(TForm1& form, QScreen* screen)
{
    form.move(screen->geometry().topLeft() + QPoint(50, 50));
    HELPER_VERIFY(QTest::qWaitFor([&] { return form.screen() == screen; }));
    return true;
}

} // namespace

class AppFontsTest : public QObject {
    Q_OBJECT
private slots:
    void recreationMatchesTheDesign();
    void facesFollowTheScreen();
    void standInFaceStillFits();
};

void AppFontsTest::recreationMatchesTheDesign()
{
    TForm1 form;
    form.show();
    QVERIFY2(QFontInfo(form.font()).family() == QStringLiteral("MS Sans Serif"),
             "the face of Debian's fonts-wine is not installed");
    // The label sizes the design gives, which it measured in MS Sans Serif.
    QCOMPARE(form.Label2->size(), QSize(45, 13));
    QCOMPARE(form.Label1->size(), QSize(42, 13));
    QCOMPARE(QFontMetrics(form.font()).height(), 13);
    QVERIFY(fillIn(form));
    QVERIFY(captionsFit(form));
    QVERIFY(forceButtonFace(form));
}

void AppFontsTest::facesFollowTheScreen()
{
    QScreen* plain = screenOfRatio(1);
    QScreen* dense = screenOfRatio(2);
    QVERIFY2(plain && dense, "the program was started without two-screens.json");
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(fillIn(form));

    QVERIFY(moveTo(form, dense));
    QVERIFY(drawnFromOutlines(form.font()));
    QVERIFY(drawnFromOutlines(form.ForceUpldBTN->font()));
    QVERIFY(captionsFit(form));
    QVERIFY(forceButtonFace(form));

    QVERIFY(moveTo(form, plain));
    QCOMPARE(QFontInfo(form.font()).family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form.Label2->size(), QSize(45, 13));
    QCOMPARE(form.Label1->size(), QSize(42, 13));
    QVERIFY(captionsFit(form));
}

void AppFontsTest::standInFaceStillFits()
{
    QFontDatabase::removeAllApplicationFonts();
    TForm1 form;
    form.show();
    QVERIFY(QFontInfo(form.font()).family() != QStringLiteral("MS Sans Serif"));
    QVERIFY(fillIn(form));
    QVERIFY(captionsFit(form));
    QVERIFY(forceButtonFace(form));
}

QUMO_APP_TEST_MAIN(AppFontsTest)
#include "tst_appfonts.moc"
