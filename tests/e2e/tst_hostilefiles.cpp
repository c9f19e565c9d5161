// Files no firmware file should look like, chosen in the real window: each
// ends as the loader's rules say, in bounded time, and the window goes on.
#include "app/Main.h"
#include "app/toolkit/ProgressBar.h"

#include "AppTestMain.h"
#include "FirmwareFixture.h"
#include "FormProbe.h"
#include "ModalAnswerer.h"
#include "app/toolkit/ShownText.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <atomic>
#include <linux/capability.h>
#include <random>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

const QString ErrorBox = QStringLiteral("Information|Error in hex-file.|Information|OK");
// The version size column's two special values.
constexpr int Unchanged = -1;
// Both are negative, so neither can equal a real size; this one skips the size check but keeps the
// label check.
constexpr int AnyVersion = -2;

// While it lives, not even root may read past a file's permissions: the
// capabilities that let it are taken out of the effective set.
class NoPermissionOverride {
public:
    // The original sets are saved first. Only the effective set is reduced, so the capabilities
    // stay permitted and the destructor can raise them again. The calls' results are not looked
    // at; the test confirms the effect by trying to open the file.
    NoPermissionOverride()
    {
        ::syscall(SYS_capget, &header, saved);
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        // Both capabilities have numbers below 32, so their bits lie in the first of the two
        // structures.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ::syscall(SYS_capset, &header, reduced);
    }
    ~NoPermissionOverride() { ::syscall(SYS_capset, &header, saved); }

private:
    // Version 3 of the interface passes 64-bit sets as two 32-bit halves, hence the arrays of two.
    // Pid 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2] = {};
};

} // namespace

// Each load is judged by the lines kept, the boxes shown, the version label and the Upload button.
// The tests share one temporary folder, so every file in it needs its own name. A good file is
// loaded before the hostile one where a test must tell an untouched version label from a rewritten
// one.
class HostileFilesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void endsAsTheRulesSay_data();
    void endsAsTheRulesSay();
    void fileThatComesAndGoes();
    void unreadableFile();

private:
    QString write(const QString& name, const QByteArray& content);

    QTemporaryDir files;
    QString previousName;
};

// Returns an empty name when the file could not be written in full; the test checks for that
// before it loads anything.
QString HostileFilesTest::write(const QString& name, const QByteArray& content)
{
    const QString path = files.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

void HostileFilesTest::initTestCase()
{
    QVERIFY(files.isValid());
    previousName = fixtureFile(QStringLiteral("previous.hex"));
}

// Files are made while the table is built, so writing them does not count towards the logged load
// time.
void HostileFilesTest::endsAsTheRulesSay_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("errorBox");
    QTest::addColumn<int>("versionSize");

    const int big = 64 * 1024 * 1024;
    QByteArray oneLine(big, 'A');
    // Six characters replace six, so the size stays at 67108864, and the whole line is expected
    // back as the version.
    oneLine.replace(0, 6, "000100");
    QTest::newRow("64 MiB in one line") << write(QStringLiteral("one-line.hex"), oneLine) << 1 << false << big;
    // The line now starts with 00X100, and X is no hex digit: no lines are kept and the error box
    // is due, yet the version still has the full size.
    oneLine[2] = 'X';
    QTest::newRow("64 MiB in one bad line") << write(QStringLiteral("one-bad-line.hex"), oneLine) << 0 << true << big;
    // A record line of 64 MiB whose pairs add up: listed, converted, loaded.
    QByteArray record(big, '0');
    record.replace(0, 8, "00010000");
    // The only pairs that are not zero are 01 and FF, and 01 + FF = 100 in hex, whose low byte is
    // 0.
    record.replace(big - 2, 2, "FF");
    QTest::newRow("64 MiB record line") << write(QStringLiteral("big-record.hex"), record + "\r\n1.23\r\n") << 2 << false
                                        << 4;

    QByteArray binary(256 * 1024, '\0');
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(3);
    for (char& byte : binary)
        byte = char(random() % 255 + 1); // no zero byte, which would end the text at once
    QTest::newRow("binary") << write(QStringLiteral("binary.hex"), binary) << 0 << true << AnyVersion;

    QTest::newRow("directory") << files.path() << 0 << false << Unchanged;
    const QString fifo = files.filePath(QStringLiteral("fifo.hex"));
    // Nothing opens the pipe for writing, so a plain blocking open for reading would hang the
    // test.
    QVERIFY(::mkfifo(fifo.toLocal8Bit().constData(), 0600) == 0);
    QTest::newRow("named pipe") << fifo << 0 << false << Unchanged;
    QTest::newRow("endless device") << QStringLiteral("/dev/zero") << 0 << false << Unchanged;
    QTest::newRow("missing") << files.filePath(QStringLiteral("missing.hex")) << 0 << false << Unchanged;
}

void HostileFilesTest::endsAsTheRulesSay()
{
    QFETCH(QString, fileName);
    QFETCH(int, lines);
    QFETCH(bool, errorBox);
    QFETCH(int, versionSize);
    QVERIFY(!fileName.isEmpty());

    // Must be in place before the load: the error box comes up inside setText, which returns once
    // the box is answered.
    ModalAnswerer answerer(ModalAnswerer::pressKey(Qt::Key_Return));
    TForm1 form;
    form.show();
    form.FilenameEditbox->setText(previousName);
    // Taken after the good file's load, so a label that a rejected file leaves alone can be
    // recognised.
    const QString previousLabel = form.NewLabel->text();

    QElapsedTimer clock;
    clock.start();
    form.FilenameEditbox->setText(fileName);
    qInfo("loaded in %lld ms", clock.elapsed());

    TForm1Probe inspect(form);
    QCOMPARE(inspect.firmwareLines().size(), lines);
    QCOMPARE(answerer.seen, errorBox ? QStringList{ErrorBox} : QStringList());
    if (versionSize == Unchanged) {
        QCOMPARE(form.NewLabel->text(), previousLabel);
    } else {
        if (versionSize != AnyVersion)
            QCOMPARE(inspect.newVersion().size(), versionSize);
        // The version itself is kept whole, up to 64 MiB here, while the label must show a
        // shortened text. The factor of two leaves room for the words around it.
        QVERIFY2(form.NewLabel->text().size() < 2 * LongestShownText, "a label shows a readable length");
    }
    QVERIFY(!form.UploadButton->isEnabled());
}

// The file is there for the age query and gone for the read, or the other
// way round, as often as a second thread can make it so: every load must
// end either silently with nothing loaded or with the whole file.
void HostileFilesTest::fileThatComesAndGoes()
{
    const QString fileName = files.filePath(QStringLiteral("flicker.hex"));
    // Lies in the same folder, so each move is a plain rename: the name appears or vanishes in one
    // step and the content is never half written. That is why a load may give no lines or all 3,
    // but nothing between.
    const QString parked = files.filePath(QStringLiteral("parked"));
    QVERIFY(QFile::copy(fixtureFile(QStringLiteral("example.hex")), parked));
    std::atomic<bool> stop = false;
    std::thread flicker([&] {
        while (!stop) {
            ::rename(parked.toLocal8Bit().constData(), fileName.toLocal8Bit().constData());
            ::rename(fileName.toLocal8Bit().constData(), parked.toLocal8Bit().constData());
        }
    });
    TForm1 form;
    form.show();
    TForm1Probe inspect(form);
    int loaded = 0;
    for (int i = 0; i < 2000; ++i) {
        // Setting the same text again is no change to a line edit, so without the clear later
        // rounds would not load.
        form.FilenameEditbox->clear();
        form.FilenameEditbox->setText(fileName);
        const QByteArrayList lines = inspect.firmwareLines();
        QVERIFY2(lines.isEmpty() || lines.size() == 3, qPrintable(QString::number(lines.size())));
        loaded += !lines.isEmpty();
    }
    // Must be set before the join, as the thread's loop ends on nothing else.
    stop = true;
    flicker.join();
    // Logged and not checked, since the count depends on how the two threads happen to interleave.
    qInfo("%d of 2000 loads found the file whole", loaded);
}

void HostileFilesTest::unreadableFile()
{
    const QString fileName = files.filePath(QStringLiteral("unreadable.hex"));
    QVERIFY(QFile::copy(fixtureFile(QStringLiteral("example.hex")), fileName));
    QVERIFY(QFile::setPermissions(fileName, QFileDevice::WriteOwner));
    // Lowered after the copy and the permission change, and kept until the test returns, so that
    // both loads below run without the override.
    NoPermissionOverride asAnyUser;
    // Guards the test itself: if the file could still be opened, the checks below would say
    // nothing about unreadable files.
    QVERIFY2(!QFile(fileName).open(QIODevice::ReadOnly), "the file must be unreadable for this test");
    ModalAnswerer answerer(ModalAnswerer::pressKey(Qt::Key_Return));
    TForm1 form;
    form.show();
    form.FilenameEditbox->setText(previousName);
    form.FilenameEditbox->setText(fileName);
    QVERIFY(TForm1Probe(form).firmwareLines().isEmpty());
    // 0.9 comes from the file loaded just before: the failed load empties the lines but leaves the
    // label as it was.
    QCOMPARE(form.NewLabel->text(), QStringLiteral("New version number: 0.9"));
    QVERIFY(answerer.seen.isEmpty());
    QVERIFY(!form.UploadButton->isEnabled());
}

QUMO_APP_TEST_MAIN(HostileFilesTest)
#include "tst_hostilefiles.moc"
