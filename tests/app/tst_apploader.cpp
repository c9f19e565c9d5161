// The firmware loader in the real window: every outcome of a load, from
// small fixture files and one too large for the memory left, the file
// dialog's use, and the Upload button after a load while the port is open.
#include "app/Main.h"
#include "app/toolkit/ProgressBar.h"
#include "app/toolkit/SpinEdit.h"

#include "AppTestMain.h"
#include "FirmwareFixture.h"
#include "FormProbe.h"
#include "ModalAnswerer.h"
#include "PtyDevice.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <memory>
#include <new>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// The first byte, 04, counts the data bytes 12 34 56 78, and the last makes the sum of all bytes a
// multiple of 256: here 119 + E7 = 200 in hex. The cases below break a record by raising that last
// byte by one.
const QByteArray line0 = "0401000012345678E7";
const QByteArray line1 = "020104009ABCA3";
// The lengths are given because the records hold zero bytes; without them the array would end at
// the first one, after 04 01.
const QByteArray record0("\x04\x01\x00\x00\x12\x34\x56\x78\xE7", 9);
const QByteArray record1("\x02\x01\x04\x00\x9A\xBC\xA3", 7);
const QByteArray example = line0 + "\r\n" + line1 + "\r\n1.23\r\n";

// What tests/data/previous.hex loads, before each case, so that
// "unchanged" can be told from "emptied".
const QByteArrayList previousFirmware{QByteArray("\x00\x01\x00\x00\xFF", 5), "0.9"};
const QStringList previousListed{"00010000FF"};
const QByteArray previousVersion = "0.9";
// The progress bar's maximum counts the lines of the file, version line included: one record and
// "0.9" make 2.
const int previousMax = 2;

const QString errorBox = QStringLiteral("Information|Error in hex-file.|Information|OK");

// Writes a name into the dialog's name field and presses Enter.
void typeName(QFileDialog* dialog, const QString& name)
{
    // A failed check here leaves this helper alone, not the test that called it, so the caller's
    // own comparisons have to notice that nothing was typed.
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(field);
    field->setText(name);
    QTest::keyClick(field, Qt::Key_Return);
}

// Holds the process's address space to what it maps now and `room` more,
// for as long as it lives.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(qint64 room)
    {
        getrlimit(RLIMIT_AS, &saved);
        QFile statm(QStringLiteral("/proc/self/statm"));
        if (!statm.open(QIODevice::ReadOnly))
            qFatal("cannot read /proc/self/statm");
        // The first number in statm is the mapped size in pages. With pages of 4096 bytes, 50000
        // pages are 204800000 bytes, and `room` comes on top of that.
        const qint64 mapped = statm.readAll().split(' ').value(0).toLongLong() * sysconf(_SC_PAGESIZE);
        rlimit lowered = saved;
        // Just the soft limit is lowered. The hard limit stays as it was, so the destructor may
        // raise the soft one again without special rights.
        lowered.rlim_cur = static_cast<rlim_t>(mapped + room);
        if (setrlimit(RLIMIT_AS, &lowered) != 0)
            qFatal("cannot limit the address space");
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved); }

private:
    rlimit saved{};
};

QStringList texts(const QByteArrayList& lines)
{
    QStringList list;
    for (const QByteArray& line : lines)
        list.append(QString::fromLatin1(line));
    return list;
}

} // namespace

// Each case gets a new window that has already loaded previous.hex, while the temporary folder and
// the files in it stay for the whole run. The tests act through load() for a name set directly and
// through chooseInDialog() for the file dialog, then compare the window's state with what the file
// should leave.
class AppLoaderTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void outcomes_data();
    void outcomes();
    void fileChosenInTheDialog_data();
    void fileChosenInTheDialog();
    void sameFileChosenAgainIsReadAgain();
    void cancelledDialogOnlyEmptiesTheName();
    void openWithThePatternChoosesNothing_data();
    void openWithThePatternChoosesNothing();
    void runningOutOfMemoryEndsTheLoadSilently();
    void uploadFollowsTheLoadWhileThePortIsOpen();

private:
    QString write(const QString& name, const QByteArray& bytes);
    // Sets the name box as a chosen file does and answers what the load shows.
    QStringList load(const QString& fileName);
    QString chooseInDialog(const std::function<void(QFileDialog*)>& choice);

    // What the window showed while the last box was open.
    QString labelUnderBox;
    // Both are written when a box opens and are not cleared in between, so they mean something
    // just after a load that showed a box.
    QByteArrayList firmwareUnderBox;

    // The two folders are declared before the window so that they are destroyed after it.
    TemporaryPortsFolder portsFolder;
    QTemporaryDir folder;
    std::unique_ptr<TForm1> form;
};

void AppLoaderTest::initTestCase()
{
    QVERIFY(folder.isValid());
}

void AppLoaderTest::init()
{
    form = std::make_unique<TForm1>();
    form->show();
    // Needs the window made above, since load() works on `form`. The empty list says that no box
    // appeared.
    QCOMPARE(load(fixtureFile(QStringLiteral("previous.hex"))), QStringList());
    QCOMPARE(TForm1Probe(*form).listed(), previousListed);
}

void AppLoaderTest::cleanup()
{
    // Without this, init() would build the next window while the old one still exists, because the
    // assignment destroys the old one last.
    form.reset();
}

// Returns the full path, ready for the name box. An existing file is replaced whole, so a shorter
// text leaves no tail of the old one. A failure ends the program, as the QVERIFY macros cannot be
// used in a function that returns a value.
QString AppLoaderTest::write(const QString& name, const QByteArray& bytes)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write the fixture %s", qPrintable(path));
    return path;
}

QStringList AppLoaderTest::load(const QString& fileName)
{
    const ModalAnswerer::Answer ok = ModalAnswerer::clickButton(QStringLiteral("OK"));
    // Runs while the setText call below is still waiting for the box to close. The label and the
    // firmware are noted before OK is pressed, because the loader goes on afterwards and could
    // change them.
    ModalAnswerer person([this, &ok](QWidget* box) {
        labelUnderBox = form->NewLabel->text();
        firmwareUnderBox = TForm1Probe(*form).firmwareLines();
        ok(box);
    });
    // The load hangs on the text changing, and it is over when this call returns; a name equal to
    // the one already in the box would load nothing.
    form->FilenameEditbox->setText(fileName);
    return person.seen;
}

// The last line of a file is its version and the lines before it are records. `firmwareLines`
// shows how far a load came: bytes such as record0 where a line was converted, the text itself
// where it was not. `listed` holds the record list, `max` the number of lines read, and `boxes`
// the messages shown.
void AppLoaderTest::outcomes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArrayList>("firmwareLines");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QByteArray>("newVersion");
    QTest::addColumn<int>("max");
    QTest::addColumn<QStringList>("boxes");
    const QStringList none;
    const QByteArrayList loaded{record0, record1, "1.23"};
    const QStringList both = texts({line0, line1});

    QTest::newRow("example") << example << loaded << both << QByteArray("1.23") << 3 << none;
    QTest::newRow("lower case") << QByteArray("0401000012345678e7\r\n020104009abca3\r\n1.23") << loaded
                                << QStringList{"0401000012345678e7", "020104009abca3"} << QByteArray("1.23") << 3
                                << none;
    QTest::newRow("LF breaks") << QByteArray(line0 + "\n" + line1 + "\n1.23\n") << loaded << both
                               << QByteArray("1.23") << 3 << none;
    QTest::newRow("CR breaks") << QByteArray(line0 + "\r" + line1 + "\r1.23\r") << loaded << both
                               << QByteArray("1.23") << 3 << none;
    QTest::newRow("no final break") << QByteArray(line0 + "\r\n" + line1 + "\r\n1.23") << loaded << both
                                    << QByteArray("1.23") << 3 << none;
    // The second break adds an empty fourth line, which takes the version's place. "1.23" is then
    // tested as a record and cannot be read, so the firmware stays as text and the old version 0.9
    // remains, without a box.
    QTest::newRow("two final breaks: the version is tested")
        << QByteArray(example + "\r\n") << QByteArrayList{line0, line1, "1.23", ""} << both << previousVersion << 4
        << none;
    // Here the empty line is the third and last, so it is a valid, empty version and both records
    // are converted.
    QTest::newRow("two final breaks after the records")
        << QByteArray(line0 + "\r\n" + line1 + "\r\n\r\n") << QByteArrayList{record0, record1, ""} << both
        << QByteArray() << 3 << none;
    // The last record is taken for the version, so it stays text and is not listed.
    QTest::newRow("no version line") << QByteArray(line0 + "\r\n" + line1 + "\r\n")
                                     << QByteArrayList{record0, line1} << texts({line0}) << line1 << 2 << none;
    QTest::newRow("trailing blank") << QByteArray(line0 + "\r\n" + line1 + " \r\n1.23")
                                    << QByteArrayList{line0, line1 + " ", "1.23"} << texts({line0})
                                    << previousVersion << 3 << none;
    QTest::newRow("empty line in the middle")
        << QByteArray(line0 + "\r\n\r\n" + line1 + "\r\n1.23") << QByteArrayList{line0, "", line1, "1.23"}
        << texts({line0}) << previousVersion << 4 << none;
    QTest::newRow("checksum error in line 0")
        << QByteArray("0401000012345678E8\r\n" + line1 + "\r\n1.23") << QByteArrayList{} << texts({line1})
        << QByteArray("1.23") << 3 << QStringList{errorBox};
    QTest::newRow("checksum error in line 1")
        << QByteArray(line0 + "\r\n020104009ABCA4\r\n1.23") << QByteArrayList{} << texts({line0})
        << QByteArray("1.23") << 3 << QStringList{errorBox};
    // The unreadable line ends the load before the checksum error is reported, so there is no box
    // and the text lines stay in the firmware. The list has been emptied by then.
    QTest::newRow("checksum error, then an unreadable line")
        << QByteArray("0401000012345678E8\r\n\r\n" + line1 + "\r\n1.23")
        << QByteArrayList{"0401000012345678E8", "", line1, "1.23"} << QStringList{} << previousVersion << 4 << none;
    // The checksum is right here (the sum is 200 in hex), so it is the first-line test that fails.
    // The first lines that pass in this table have 0100 as their third to sixth characters; this
    // one has 0200. The list is not touched, but the version and the maximum are.
    QTest::newRow("bad first line keeps the old list")
        << QByteArray("0402000012345678E6\r\n1.24") << QByteArrayList{} << previousListed << QByteArray("1.24") << 2
        << QStringList{errorBox};
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF" + example) << QByteArrayList{} << previousListed
                                     << QByteArray("1.23") << 3 << QStringList{errorBox};
    // The single line is both first line and version: it has to pass the first-line test, but with
    // no record before it the list ends up empty.
    QTest::newRow("one line") << QByteArray("FW0100\r\n") << QByteArrayList{"FW0100"} << QStringList{}
                              << QByteArray("FW0100") << 1 << none;
    QTest::newRow("one line failing the first-line test")
        << QByteArray("1.23") << QByteArrayList{} << previousListed << QByteArray("1.23") << 1
        << QStringList{errorBox};
    // Five digits give two bytes, 01 and AF, and the odd last digit is dropped from the firmware;
    // the list still shows the line as written.
    QTest::newRow("01AFF") << QByteArray(line0 + "\r\n01AFF\r\n1.23") << QByteArrayList{record0, "\x01\xAF", "1.23"}
                           << QStringList{QString::fromLatin1(line0), "01AFF"} << QByteArray("1.23") << 3 << none;
    QTest::newRow("01ZFF") << QByteArray(line0 + "\r\n01ZFF\r\n" + line1 + "\r\n1.23")
                           << QByteArrayList{record0, "01ZFF", line1, "1.23"}
                           << QStringList{QString::fromLatin1(line0), "01ZFF", QString::fromLatin1(line1)}
                           << QByteArray("1.23") << 4 << none;
    // The zero byte also ends the reading: neither the "3" after it nor the line "xx" arrives, or
    // the maximum would be 4 and the version "xx".
    QTest::newRow("zero byte ends a line")
        << QByteArray(line0 + "\r\n" + line1 + "\r\n1.2" + QByteArray(1, '\0') + "3\r\nxx")
        << QByteArrayList{record0, record1, "1.2"} << both << QByteArray("1.2") << 3 << none;
    // With nothing before the zero byte there is no third line at all, which gives the same result
    // as a file without a version line.
    QTest::newRow("zero byte at a line's start")
        << QByteArray(line0 + "\r\n" + line1 + "\r\n" + QByteArray(1, '\0') + "1.23")
        << QByteArrayList{record0, line1} << texts({line0}) << line1 << 2 << none;
    // No line means no version and no first line to test: the firmware is emptied and the maximum
    // set to 0, while the list and the version stay.
    QTest::newRow("empty file") << QByteArray() << QByteArrayList{} << previousListed << previousVersion << 0 << none;
}

void AppLoaderTest::outcomes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArrayList, firmwareLines);
    QFETCH(QStringList, listed);
    QFETCH(QByteArray, newVersion);
    QFETCH(int, max);
    QFETCH(QStringList, boxes);
    const QStringList shown = load(write(QStringLiteral("case.hex"), bytes));
    const TForm1Probe state(*form);
    QCOMPARE(state.firmwareLines(), firmwareLines);
    QCOMPARE(state.listed(), listed);
    QCOMPARE(state.newVersion(), newVersion);
    QCOMPARE(form->NewLabel->text(), "New version number: " + QString::fromLatin1(newVersion));
    QCOMPARE(form->ProgressBar1->Max(), max);
    QCOMPARE(form->ProgressBar1->Position(), 0);
    QCOMPARE(shown, boxes);
    // When the box opens, the new version must already be on the label and the firmware already
    // gone, so that neither waits for the user's OK.
    if (!boxes.isEmpty()) {
        QCOMPARE(labelUnderBox, form->NewLabel->text());
        QVERIFY(firmwareUnderBox.isEmpty());
    }
    // No port is open in this test, so even a good load leaves the button off;
    // uploadFollowsTheLoadWhileThePortIsOpen covers the other half.
    QVERIFY(!form->UploadButton->isEnabled());
}

// Clicks the open button and lets `choice` act on the dialog. Another window, such as an error
// box, gets Enter so that it cannot hold up the test. The result names all windows seen, one to a
// line, so an unexpected box shows up in a comparison with the dialog's line alone.
QString AppLoaderTest::chooseInDialog(const std::function<void(QFileDialog*)>& choice)
{
    ModalAnswerer person([&choice](QWidget* window) {
        if (auto* dialog = qobject_cast<QFileDialog*>(window))
            choice(dialog);
        else
            QTest::keyClick(window, Qt::Key_Return);
    });
    QTest::mouseClick(form->OpenFileButton, Qt::LeftButton);
    return person.seen.join(u'\n');
}

void AppLoaderTest::fileChosenInTheDialog_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("loaded");
    QTest::newRow("full name") << "example.hex" << "example.hex";
    QTest::newRow("upper-case extension") << "EXAMPLE2.HEX" << "EXAMPLE2.HEX";
    // The dialog's default suffix completes this name, so "example" has to end up as example.hex.
    QTest::newRow("typed without extension") << "example" << "example.hex";
}

void AppLoaderTest::fileChosenInTheDialog()
{
    QFETCH(QString, typed);
    QFETCH(QString, loaded);
    write(QStringLiteral("example.hex"), example);
    write(QStringLiteral("EXAMPLE2.HEX"), example);
    QStringList offered;
    const QString seen = chooseInDialog([&](QFileDialog* dialog) {
        const auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        for (int index = 0; index < types->count(); ++index)
            offered.append(types->itemText(index));
        QCOMPARE(dialog->defaultSuffix(), QStringLiteral("hex"));
        // The names in the table have no folder, so the dialog must stand in the test's folder
        // before one is typed.
        dialog->setDirectory(folder.path());
        typeName(dialog, typed);
    });
    QCOMPARE(seen, QStringLiteral("OpenFileDialog|Select the hex-file to upload"));
    QCOMPARE(offered, QStringList{QStringLiteral("Hexfiles (*.hex)")});
    // The dialog and QTemporaryDir may write the same path in different ways, so both are
    // normalized first.
    QCOMPARE(QDir::cleanPath(form->FilenameEditbox->text()), QDir::cleanPath(folder.filePath(loaded)));
    QCOMPARE(TForm1Probe(*form).firmwareLines(), (QByteArrayList{record0, record1, "1.23"}));
}

void AppLoaderTest::sameFileChosenAgainIsReadAgain()
{
    const QString name = write(QStringLiteral("again.hex"), example);
    const auto choose = [&name](QFileDialog* dialog) { typeName(dialog, name); };
    chooseInDialog(choose);
    QCOMPARE(TForm1Probe(*form).newVersion(), QByteArray("1.23"));
    // The name stays the same and just the content changes, from three lines to two, so a version
    // of 2.0 proves a second reading. It depends on the name box being emptied when the dialog is
    // used, which the test of the cancelled dialog shows; otherwise the same name would be no
    // change.
    write(QStringLiteral("again.hex"), line0 + "\r\n2.0\r\n");
    chooseInDialog(choose);
    QCOMPARE(form->FilenameEditbox->text(), name);
    QCOMPARE(TForm1Probe(*form).newVersion(), QByteArray("2.0"));
    QCOMPARE(TForm1Probe(*form).firmwareLines(), (QByteArrayList{record0, "2.0"}));
}

// The name box is emptied before the answer is known, and emptying it must not count as a load:
// firmware, list, label and maximum are still those of previous.hex.
void AppLoaderTest::cancelledDialogOnlyEmptiesTheName()
{
    const QString seen = chooseInDialog([](QFileDialog* dialog) { dialog->reject(); });
    QCOMPARE(seen, QStringLiteral("OpenFileDialog|Select the hex-file to upload"));
    QVERIFY(form->FilenameEditbox->text().isEmpty());
    const TForm1Probe state(*form);
    QCOMPARE(state.firmwareLines(), previousFirmware);
    QCOMPARE(state.listed(), previousListed);
    QCOMPARE(form->NewLabel->text(), QStringLiteral("New version number: 0.9"));
    QCOMPARE(form->ProgressBar1->Max(), previousMax);
}

void AppLoaderTest::openWithThePatternChoosesNothing_data()
{
    QTest::addColumn<bool>("fileNamedAsThePattern");
    QTest::addColumn<QString>("thenTyped");
    QTest::addColumn<QByteArray>("newVersion");
    QTest::newRow("then cancelled") << false << QString() << previousVersion;
    // A file that really bears the pattern's name must not be taken either; its version, 9.99,
    // would give it away.
    QTest::newRow("a file of that name, then cancelled") << true << QString() << previousVersion;
    QTest::newRow("then a file typed") << false << "example.hex" << QByteArray("1.23");
}

void AppLoaderTest::openWithThePatternChoosesNothing()
{
    QFETCH(bool, fileNamedAsThePattern);
    QFETCH(QString, thenTyped);
    QFETCH(QByteArray, newVersion);
    write(QStringLiteral("example.hex"), example);
    const QString patternFile = folder.filePath(QStringLiteral("*.HEX"));
    if (fileNamedAsThePattern)
        write(QStringLiteral("*.HEX"), line0 + "\r\n9.99\r\n");
    // The folder is shared by all cases, and a failed comparison returns early, so the removal is
    // tied to leaving the scope. For rows that wrote no such file it does nothing.
    const auto removePatternFile = qScopeGuard([&patternFile] { QFile::remove(patternFile); });
    QString startingName;
    bool openAfterOpen = false;
    chooseInDialog([&](QFileDialog* dialog) {
        dialog->setDirectory(folder.path());
        startingName = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
        // Noted inside the callback, while the dialog can still be asked. If Open closed it, there
        // is nothing left to click, and the check after the call reports the failure.
        openAfterOpen = dialog->isVisible();
        if (!openAfterOpen)
            return;
        if (thenTyped.isEmpty())
            QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        else
            typeName(dialog, thenTyped);
    });
    QCOMPARE(startingName, QStringLiteral("*.HEX"));
    QVERIFY2(openAfterOpen, "Open with the pattern closed the dialog");
    const TForm1Probe state(*form);
    QCOMPARE(state.newVersion(), newVersion);
    if (thenTyped.isEmpty()) {
        QVERIFY(form->FilenameEditbox->text().isEmpty());
        QCOMPARE(state.firmwareLines(), previousFirmware);
        QCOMPARE(state.listed(), previousListed);
    } else {
        QCOMPARE(state.firmwareLines(), (QByteArrayList{record0, record1, "1.23"}));
    }
}

void AppLoaderTest::runningOutOfMemoryEndsTheLoadSilently()
{
    // A file larger than all the memory the process may still take.
    const qint64 room = qint64(256) << 20;
    const QString name = folder.filePath(QStringLiteral("huge.hex"));
    {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Extending an empty file writes no data, so 1 GiB (4 times 256 MiB) costs little time
        // and, on file systems with sparse files, hardly any disk space.
        QVERIFY(file.resize(4 * room));
    }
    // Declared outside the block so that the result outlives the limit, which is lifted before the
    // comparisons, as they need memory too.
    QStringList shown;
    {
        const AddressSpaceLimit limit(room);
        // The limit leaves no room for the file's bytes.
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc, QByteArray(4 * room, Qt::Uninitialized));
        shown = load(name);
    }
    QCOMPARE(shown.join(u'\n'), QString());
    const TForm1Probe state(*form);
    // The firmware lines are the one thing lost. List, version, label and maximum still belong to
    // previous.hex, since the load ended before it had any line to show.
    QVERIFY(state.firmwareLines().isEmpty());
    QCOMPARE(state.listed(), previousListed);
    QCOMPARE(state.newVersion(), previousVersion);
    QCOMPARE(form->NewLabel->text(), "New version number: " + QString::fromLatin1(previousVersion));
    QCOMPARE(form->ProgressBar1->Max(), previousMax);
    QVERIFY(!form->UploadButton->isEnabled());
}

void AppLoaderTest::uploadFollowsTheLoadWhileThePortIsOpen()
{
    // The device must exist before Connect is clicked; its number, 2, is the one set in the port
    // box.
    PtyDevice device(2);
    QVERIFY(device.isValid());
    form->ComportSpinEdit->SetValue(2);
    QTest::mouseClick(form->ConnectButton, Qt::LeftButton);
    QVERIFY(form->MultiCommPortDriver1->IsPortOpen(2));

    struct Case {
        const char* name;
        QByteArray bytes;
        bool enabled;
    };
    // Good and bad files alternate at the start, so the button has to change both ways and cannot
    // pass by keeping its last state. "FW0100" counts as good although it holds no record.
    const Case cases[] = {
        {"good file", example, true},
        {"checksum error", line0 + "\r\n020104009ABCA4\r\n1.23", false},
        {"good again", example, true},
        {"conversion fails", line0 + "\r\n01ZFF\r\n1.23", false},
        {"one line", "FW0100", true},
        {"unreadable line", line0 + "\r\n\r\n1.23", false},
        {"missing file", QByteArray(), false},
    };
    // Each case under its own name: the same name again would be no change.
    int number = 0;
    for (const Case& loadCase : cases) {
        const QString name = QStringLiteral("port%1.hex").arg(++number);
        // A null array, unlike an empty one, stands for a file that is not written, so the name
        // leads nowhere.
        load(loadCase.bytes.isNull() ? folder.filePath(name) : write(name, loadCase.bytes));
        QVERIFY2(form->UploadButton->isEnabled() == loadCase.enabled, loadCase.name);
    }
    // The port box names another, closed port: a good file leaves Upload off.
    form->ComportSpinEdit->SetValue(7);
    // The loop counts up before it uses the number, so its names start at port1.hex and port0.hex
    // is still new. Port 2 remains open meanwhile: the button goes by the port in the box, not by
    // whether some port is open.
    load(write(QStringLiteral("port0.hex"), example));
    QVERIFY(!form->UploadButton->isEnabled());
}

QUMO_APP_TEST_MAIN(AppLoaderTest)
#include "tst_apploader.moc"
