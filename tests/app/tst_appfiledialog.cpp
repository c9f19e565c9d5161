// The file dialog of the real window on a real X server, as a person reads
// it: every column of its list whole, however long the names, and nothing
// of the name field's completion left over the window once the dialog has
// closed.
#include "app/Main.h"

#include "AppTestMain.h"
#include "FormProbe.h"
#include "ModalAnswerer.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTreeView>

#include <memory>

namespace {

const QByteArray example = "0401000012345678E7\r\n1.23\r\n";

} // namespace

class AppFileDialogTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void columnsShowWhole_data();
    void columnsShowWhole();
    void completionClosesWithTheDialog_data();
    void completionClosesWithTheDialog();

private:
    void write(const QString& name, qint64 size);
    // Clicks "...", turns the dialog to the folder and hands it, once the
    // folder's entries are listed, to `use`, which closes it.
    void openDialog(const std::function<void(QFileDialog*)>& use);

    // The dialog keeps its column widths and folders in the user's
    // settings; these start as a new user's.
    QTemporaryDir settings;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<TForm1> form;
};

void AppFileDialogTest::initTestCase()
{
    QVERIFY(settings.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
}

void AppFileDialogTest::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    form = std::make_unique<TForm1>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
}

void AppFileDialogTest::cleanup()
{
    form.reset();
    folder.reset();
}

void AppFileDialogTest::write(const QString& name, qint64 size)
{
    QFile file(folder->filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray bytes = example;
    bytes.resize(qMax<qint64>(size, example.size()), '0');
    QCOMPARE(file.write(bytes), bytes.size());
}

void AppFileDialogTest::openDialog(const std::function<void(QFileDialog*)>& use)
{
    const int files = QDir(folder->path()).entryList(QDir::Files).size();
    bool listed = false;
    ModalAnswerer person([&](QWidget* window) {
        auto* dialog = qobject_cast<QFileDialog*>(window);
        auto* model = dialog ? dialog->findChild<QFileSystemModel*>() : nullptr;
        if (!model) {
            window->close();
            return;
        }
        dialog->setDirectory(folder->path());
        const auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        listed = QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == files; });
        QTest::qWait(50);
        use(dialog);
    });
    QTest::mouseClick(form->OpenFileButton, Qt::LeftButton);
    QCOMPARE(person.seen, QStringList{QStringLiteral("OpenFileDialog|Select the hex-file to upload")});
    QVERIFY2(listed, "the dialog did not list the folder's files");
}

void AppFileDialogTest::columnsShowWhole_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<qint64>("size");
    QTest::newRow("short names, sizes in KiB") << QStringList{"example.hex", "b.hex"} << qint64(112210);
    QTest::newRow("a name longer than the list") << QStringList{
        "firmware-for-the-production-line-board-revision-b-with-the-new-bootloader.hex"} << qint64(42);
}

void AppFileDialogTest::columnsShowWhole()
{
    QFETCH(QStringList, names);
    QFETCH(qint64, size);
    for (const QString& name : names)
        write(name, size);
    QStringList cut;
    QRect dialogFrame;
    QRect screenRoom;
    openDialog([&](QFileDialog* dialog) {
        const auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        const QAbstractItemView* view = list;
        const QHeaderView* header = list->header();
        for (int column = 0; column < header->count(); ++column) {
            const int needed = view->sizeHintForColumn(column);
            if (!list->isColumnHidden(column) && header->sectionSize(column) < needed)
                cut.append(QStringLiteral("%1: %2 of %3 px")
                               .arg(list->model()->headerData(column, Qt::Horizontal).toString())
                               .arg(header->sectionSize(column))
                               .arg(needed));
        }
        dialogFrame = dialog->frameGeometry();
        screenRoom = dialog->screen()->availableGeometry();
        dialog->reject();
    });
    QCOMPARE(cut, QStringList());
    QVERIFY2(screenRoom.contains(dialogFrame), "the dialog reaches past the screen");
}

void AppFileDialogTest::completionClosesWithTheDialog_data()
{
    // What is typed, relative to the folder, and the name that the dialog chooses.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("wholePath");
    QTest::newRow("a name's beginning") << "exam" << "exam.hex" << false;
    QTest::newRow("a file's whole path") << "example.hex" << "example.hex" << true;
}

void AppFileDialogTest::completionClosesWithTheDialog()
{
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    QFETCH(bool, wholePath);
    write(QStringLiteral("example.hex"), 0);
    QPointer<QWidget> completion;
    bool completionShown = false;
    openDialog([&](QFileDialog* dialog) {
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        field->clear();
        QTest::keyClicks(field, wholePath ? folder->filePath(typed) : typed);
        completion = field->completer()->popup();
        completionShown = QTest::qWaitFor([&] { return completion->isVisible(); });
        QTest::keyClick(field, Qt::Key_Return);
    });
    QVERIFY2(completionShown, "typing showed no completion");
    QCOMPARE(QDir::cleanPath(form->FilenameEditbox->text()), folder->filePath(chosen));
    QVERIFY(completion);
    QVERIFY2(!completion->isVisible(), "the completion list stayed after the dialog closed");
}

QUMO_APP_TEST_MAIN(AppFileDialogTest)
#include "tst_appfiledialog.moc"
