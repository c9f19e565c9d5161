// The window's faces, and that every caption fits its control: with the MS
// Sans Serif recreation that the design was measured in, and again with the
// stand-in face used where the recreation is not installed.
#include "Main.h"

#include "AppTestMain.h"
#include "FormProbe.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>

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

} // namespace

class AppFontsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void recreationMatchesTheDesign();
    void standInFaceStillFits();

private:
    // The window with a loaded file and a device version, as during use.
    void fillIn(TForm1& form);
    void captionsFit(TForm1& form);
    void forceButtonFace(const TForm1& form);

    QTemporaryDir files;
};

void AppFontsTest::initTestCase()
{
    QVERIFY(files.isValid());
    QFile file(files.filePath(QStringLiteral("example.hex")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("0401000012345678E7\r\n020104009ABCA3\r\n1.23\r\n");
}

void AppFontsTest::fillIn(TForm1& form)
{
    form.FilenameEditbox->setText(files.filePath(QStringLiteral("example.hex")));
    QCOMPARE(form.NewLabel->text(), QStringLiteral("New version number: 1.23"));
    TForm1Probe::setCaption(form.VersionLabel, "Curent version: 1.22");
}

void AppFontsTest::captionsFit(TForm1& form)
{
    for (QPushButton* button : controlsOf<QPushButton>(form)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        const QFontMetrics metrics(button->font());
        QVERIFY2(metrics.horizontalAdvance(button->text()) <= room.width(), qPrintable(button->objectName()));
        QVERIFY2(metrics.height() <= room.height(), qPrintable(button->objectName()));
    }
    for (QLabel* label : controlsOf<QLabel>(form)) {
        const QString name = label->objectName();
        QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(name));
        QVERIFY2(label->height() >= label->sizeHint().height(), qPrintable(name));
        for (const QWidget* sibling : label->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (sibling != label)
                QVERIFY2(!label->geometry().intersects(sibling->geometry()),
                         qPrintable(name + " runs into " + sibling->objectName()));
    }
    // Rows of the record list have the height the design gives them.
    QCOMPARE(form.ListBox1->sizeHintForRow(0), 13);
    QVERIFY(QFontMetrics(form.ListBox1->font()).height() <= 13);
    for (QGroupBox* group : controlsOf<QGroupBox>(form)) {
        if (group->title().isEmpty())
            continue;
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.textAlignment = group->alignment();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        option.lineWidth = 1;
        const QRect title
            = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        QVERIFY2(group->rect().contains(title), qPrintable(group->objectName()));
        for (const QWidget* child : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            QVERIFY2(!title.intersects(child->geometry()),
                     qPrintable(group->objectName() + " title runs into " + child->objectName()));
    }
}

void AppFontsTest::forceButtonFace(const TForm1& form)
{
    const QFontInfo face(form.ForceUpldBTN->font());
    QCOMPARE(face.pixelSize(), 21);
    QVERIFY(face.bold());
    const QPalette colours = form.ForceUpldBTN->palette();
    QCOMPARE(colours.color(QPalette::Active, QPalette::ButtonText), QColor(Qt::red));
    QCOMPARE(colours.color(QPalette::Disabled, QPalette::ButtonText),
             form.UploadButton->palette().color(QPalette::Disabled, QPalette::ButtonText));
}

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
    fillIn(form);
    captionsFit(form);
    forceButtonFace(form);
}

void AppFontsTest::standInFaceStillFits()
{
    QFontDatabase::removeAllApplicationFonts();
    TForm1 form;
    form.show();
    QVERIFY(QFontInfo(form.font()).family() != QStringLiteral("MS Sans Serif"));
    fillIn(form);
    captionsFit(form);
    forceButtonFace(form);
}

QUMO_APP_TEST_MAIN(AppFontsTest)
#include "tst_appfonts.moc"
