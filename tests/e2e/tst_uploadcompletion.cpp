// Completion is claimed only for records sent in the upload under way, and
// nothing past the last record is ever sent, whatever the device answers.
#include "UploadFixture.h"

#include "ProgressBar.h"

#include "AppTestMain.h"
#include "ModalAnswerer.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

constexpr int Port = 6;

} // namespace

class UploadCompletionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void bareAcknowledgementOfTheProgrammingCommand_data();
    void bareAcknowledgementOfTheProgrammingCommand();
    void oneRecordFileNeverSendsItsVersionLine();
    void longDeviceVersionKeepsTheQuestion();

private:
    TemporaryPortsFolder portsFolder;
    QTemporaryDir files;
};

void UploadCompletionTest::initTestCase()
{
    QVERIFY(files.isValid());
}

void UploadCompletionTest::bareAcknowledgementOfTheProgrammingCommand_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("acknowledgedBefore");
    QTest::newRow("first upload after the load") << 3 << -1;
    QTest::newRow("after a finished upload") << 2 << 2;
    QTest::newRow("after an unfinished upload") << 4 << 1;
    QTest::newRow("a file without records") << 0 << -1;
}

// A device that answers "F1" with a bare "OK" has been sent no record in
// this upload: nothing may go out and no completion may be claimed.
void UploadCompletionTest::bareAcknowledgementOfTheProgrammingCommand()
{
    QFETCH(int, records);
    QFETCH(int, acknowledgedBefore);
    const QString fileName = records > 0 ? writeFirmwareFile(files, QStringLiteral("bare.hex"), records)
                                         : fixtureFile(QStringLiteral("version-only.hex"));
    const QByteArrayList expected = records > 0 ? recordsOf(fileName) : QByteArrayList();
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, fileName, Port);
    QVERIFY(form.UploadButton->isEnabled());
    if (acknowledgedBefore >= 0) {
        QVERIFY(startUpload(form, device));
        ModalAnswerer complete(ModalAnswerer::clickButton(QStringLiteral("OK")));
        for (int k = 0; k < acknowledgedBefore; ++k) {
            QCOMPARE(hostSent(device, int(expected[k].size())), expected[k]);
            QVERIFY(device.write(Ok));
        }
        if (acknowledgedBefore == records)
            QTRY_COMPARE(complete.seen, QStringList{CompletionBox});
        hostSentWithin(device, 300);
    }
    // Yes to the confirmation, OK to a completion box.
    ModalAnswerer boxes([](QWidget* box) {
        const bool asks = box->findChildren<QPushButton*>().size() > 1;
        ModalAnswerer::clickButton(asks ? QStringLiteral("&Yes") : QStringLiteral("OK"))(box);
    });
    // Mid-upload the Upload button is off, but a version reply is taken all
    // the same and asks again.
    if (form.UploadButton->isEnabled()) {
        QTest::mouseClick(form.UploadButton, Qt::LeftButton);
        QCOMPARE(hostSent(device, 2), QByteArray("V\r"));
    }
    QVERIFY(device.write("V1.00\x10OK\r"));
    QCOMPARE(hostSent(device, 3), QByteArray("F1\r"));
    const int progress = form.ProgressBar1->Position();
    QVERIFY(device.write(Ok));
    // Only the programming command goes out again, on its schedule.
    const QByteArray after = hostSentWithin(device, 800);
    QCOMPARE(after, QByteArray("F1\r").repeated(after.size() / 3));
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY2(!boxes.seen.contains(CompletionBox), qPrintable(boxes.seen.join('\n')));
    QCOMPARE(form.ProgressBar1->Position(), progress);
}

// Its only record is also its last: completion comes with its
// acknowledgement, and nothing goes out after it, never the version line.
void UploadCompletionTest::oneRecordFileNeverSendsItsVersionLine()
{
    const QString fileName = writeFirmwareFile(files, QStringLiteral("one.hex"), 1);
    const QByteArrayList expected = recordsOf(fileName);
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, fileName, Port);
    QVERIFY(startUpload(form, device));
    QCOMPARE(hostSent(device, int(expected[0].size())), expected[0]);
    ModalAnswerer complete(ModalAnswerer::clickButton(QStringLiteral("OK")));
    QVERIFY(device.write(Ok));
    QTRY_COMPARE(complete.seen, QStringList{CompletionBox});
    // A second answer to the one copy answers nothing.
    for (const QByteArray& late : {QByteArray("NOOK\r"), Ok}) {
        QVERIFY(device.write(late));
        QCOMPARE(hostSentWithin(device, 700), QByteArray());
    }
    QCOMPARE(complete.seen.size(), 1);
}

void UploadCompletionTest::longDeviceVersionKeepsTheQuestion()
{
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, writeFirmwareFile(files, QStringLiteral("long.hex"), 2), Port);
    QTest::mouseClick(form.UploadButton, Qt::LeftButton);
    QCOMPARE(hostSent(device, 2), QByteArray("V\r"));
    ModalAnswerer no(ModalAnswerer::clickButton(QStringLiteral("&No")));
    QVERIFY(device.write("V" + QByteArray(5000, '7') + "\x10OK\r"));
    QTRY_COMPARE(no.seen.size(), 1);
    QVERIFY2(no.seen[0].contains(QStringLiteral("\nNew version    : 1.23\n\n"
                                                "Are you sure you want to overwrite the current loaded firmware?|")),
             qPrintable(no.seen[0].right(300)));
    QVERIFY(no.seen[0].contains(QStringLiteral("Current version: 7777")));
}

QUMO_APP_TEST_MAIN(UploadCompletionTest)
#include "tst_uploadcompletion.moc"
