// The whole upload between the real window and a device played by the test
// on a pseudo-terminal: every byte the host sends, every reply's effect, the
// boxes answered as a person would.
#include "UploadFixture.h"

#include "protocol/BootloaderProtocol.h"
#include "app/toolkit/ProgressBar.h"
#include "app/toolkit/SpinEdit.h"
#include "app/toolkit/Timer.h"

#include "AppTestMain.h"
#include "FormProbe.h"
#include "HelperChecks.h"
#include "ModalAnswerer.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

namespace {

constexpr int Port = 3;

} // namespace

class UploadProtocolTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void wholeUploadSendsExactlyTheRecords_data();
    void wholeUploadSendsExactlyTheRecords();
    void declinedConfirmationSendsNothing_data();
    void declinedConfirmationSendsNothing();
    void startWithoutVersionQuery_data();
    void startWithoutVersionQuery();
    void replyInPiecesIsTakenWhenWhole();
    void negativeAcknowledgementResendsTheRecord();
    void silenceRepeatsTheLastCommand();
    void disconnectMidUploadStopsEverything();
    void portBoxChangedWhileConnected();
    void closingDuringUploadSendsNothingMore();
    void programmingReplyNeedsARecord();
    void loadingDuringUploadEndsIt();
    void repliesAfterDisconnectAnswerNothingOutstanding();

private:
    // Upload click, the version reply answered Yes, programming mode, up to the first record on the line.
    bool uploadToFirstRecord(TForm1& form, PtyDevice& device, const QByteArrayList& records);

    TemporaryPortsFolder portsFolder;
    QTemporaryDir files;
};

void UploadProtocolTest::initTestCase()
{
    QVERIFY(files.isValid());
}

bool UploadProtocolTest::uploadToFirstRecord(TForm1& form, PtyDevice& device, const QByteArrayList& records)
{
    HELPER_VERIFY(startUpload(form, device));
    HELPER_COMPARE(hostSent(device, int(records[0].size())), records[0]);
    return true;
}

void UploadProtocolTest::wholeUploadSendsExactlyTheRecords_data()
{
    QTest::addColumn<int>("records");
    QTest::newRow("one record") << 1;
    QTest::newRow("two records") << 2;
    QTest::newRow("five records") << 5;
}

void UploadProtocolTest::wholeUploadSendsExactlyTheRecords()
{
    QFETCH(int, records);
    const QString fileName = writeFirmwareFile(files, QStringLiteral("whole.hex"), records);
    const QByteArrayList expected = recordsOf(fileName);
    QCOMPARE(expected.size(), records);
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, fileName, Port);
    QVERIFY(form.UploadButton->isEnabled());
    QVERIFY(startUpload(form, device));

    // The acknowledgement of the last record arrives while the completion
    // box is open: it must not count, and nothing may follow it.
    bool acknowledgedUnderBox = false;
    ModalAnswerer complete([&](QWidget* box) {
        const ModalAnswerer::Answer ok = ModalAnswerer::clickButton(QStringLiteral("OK"));
        if (acknowledgedUnderBox)
            return ok(box);
        acknowledgedUnderBox = true;
        QVERIFY(device.write(Ok));
        ModalAnswerer::later(300, ok)(box);
    });
    for (int k = 0; k < records; ++k) {
        QCOMPARE(hostSent(device, int(expected[k].size())), expected[k]);
        if (k < records - 1)
            QVERIFY(device.write(Ok));
    }
    if (records == 1) // the only record is also the last: its acknowledgement completes
        QVERIFY(device.write(Ok));
    QTRY_COMPARE(complete.seen, QStringList{CompletionBox});
    QCOMPARE(hostSentWithin(device, 800), QByteArray());
    QCOMPARE(complete.seen.size(), 1);

    TForm1Probe inspect(form);
    QVERIFY(!inspect.uploadActive());
    QCOMPARE(form.ProgressBar1->Position(), 0);
    QCOMPARE(form.VersionLabel->text(), QStringLiteral("Curent version: 1.23"));
    QVERIFY(form.UploadButton->isEnabled());
    QCOMPARE(form.focusWidget(), form.UploadButton);
}

void UploadProtocolTest::declinedConfirmationSendsNothing_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("No") << int(Qt::Key_N);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
}

void UploadProtocolTest::declinedConfirmationSendsNothing()
{
    QFETCH(int, answer);
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, writeFirmwareFile(files, QStringLiteral("declined.hex"), 2), Port);
    QTest::mouseClick(form.UploadButton, Qt::LeftButton);
    QCOMPARE(hostSent(device, 2), QByteArray("V\r"));
    ModalAnswerer no(answer == Qt::Key_N ? ModalAnswerer::clickButton(QStringLiteral("&No"))
                                         : ModalAnswerer::pressKey(answer));
    QVERIFY(device.write("V2.00\x10OK\r"));
    QTRY_COMPARE(no.seen.size(), 1);
    QTRY_VERIFY(form.UploadButton->isEnabled());
    QCOMPARE(hostSentWithin(device, 800), QByteArray());
    QVERIFY(!TForm1Probe(form).uploadActive());
}

void UploadProtocolTest::startWithoutVersionQuery_data()
{
    QTest::addColumn<bool>("fromMenu");
    QTest::newRow("Instant upload") << true;
    QTest::newRow("!") << false;
}

// Both start the records at once, and the acknowledgements then carry the
// upload through to the end.
void UploadProtocolTest::startWithoutVersionQuery()
{
    QFETCH(bool, fromMenu);
    const QString fileName = writeFirmwareFile(files, QStringLiteral("instant.hex"), 3);
    const QByteArrayList expected = recordsOf(fileName);
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, fileName, Port);
    QVERIFY(form.ForceUpldBTN->isEnabled());
    if (fromMenu)
        form.Instantupload->trigger();
    else
        QTest::mouseClick(form.ForceUpldBTN, Qt::LeftButton);
    ModalAnswerer complete(ModalAnswerer::clickButton(QStringLiteral("OK")));
    for (const QByteArray& record : expected) {
        QCOMPARE(hostSent(device, int(record.size())), record);
        QVERIFY(device.write(Ok));
    }
    QTRY_COMPARE(complete.seen, QStringList{CompletionBox});
    QCOMPARE(hostSentWithin(device, 600), QByteArray());
}

void UploadProtocolTest::replyInPiecesIsTakenWhenWhole()
{
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, writeFirmwareFile(files, QStringLiteral("pieces.hex"), 2), Port);
    QTest::mouseClick(form.UploadButton, Qt::LeftButton);
    QCOMPARE(hostSent(device, 2), QByteArray("V\r"));
    ModalAnswerer yes(ModalAnswerer::clickButton(QStringLiteral("&Yes")));
    for (char byte : QByteArray("V1.00\x10OK")) {
        QVERIFY(device.write(QByteArray(1, byte)));
        QTest::qWait(60); // each piece in a poll of its own
    }
    QVERIFY2(yes.seen.isEmpty(), "no line is taken before OK\\r is whole");
    QVERIFY(device.write("\r"));
    // The query was repeated meanwhile, so the host waits for the copies'
    // replies before it asks; then the confirmed programming mode.
    QByteArray sent;
    QTRY_VERIFY_WITH_TIMEOUT((sent += device.readAll(0, 0)).endsWith("F1\r"), 3000);
    QVERIFY2(sent.chopped(3) == QByteArray("V\r").repeated(int(sent.size() - 3) / 2), sent.constData());
    QCOMPARE(yes.seen, QStringList{confirmationBox("1.00")});
}

void UploadProtocolTest::negativeAcknowledgementResendsTheRecord()
{
    const QString fileName = writeFirmwareFile(files, QStringLiteral("nak.hex"), 3);
    const QByteArrayList expected = recordsOf(fileName);
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, fileName, Port);
    QVERIFY(uploadToFirstRecord(form, device, expected));
    QVERIFY(device.write("NOOK\r"));
    QCOMPARE(hostSent(device, int(expected[0].size())), expected[0]);
    QVERIFY(device.write("NOOK\r"));
    QCOMPARE(hostSent(device, int(expected[0].size())), expected[0]);
    QVERIFY(device.write(Ok));
    QCOMPARE(hostSent(device, int(expected[1].size())), expected[1]);
    QCOMPARE(form.ProgressBar1->Position(), 1);
}

void UploadProtocolTest::silenceRepeatsTheLastCommand()
{
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, writeFirmwareFile(files, QStringLiteral("silence.hex"), 2), Port);
    // The first write, and one more at each tick of the retransmission timer.
    QSignalSpy ticks(form.CommTimer, &QTimer::timeout);
    QTest::mouseClick(form.UploadButton, Qt::LeftButton);
    QByteArray sent;
    QTRY_VERIFY_WITH_TIMEOUT((sent += device.readAll(0, 0), ticks.count() >= 2), 5000);
    // What the last tick wrote: no tick comes while the event loop stands.
    sent += device.readAll(300, 2000);
    QCOMPARE(sent, QByteArray("V\r").repeated(1 + int(ticks.count())));
    // Lines that answer nothing sent do not stop the repeating: a stray
    // line must not leave the query unsent for good.
    QVERIFY(device.write("X\r" "OK\r"));
    QVERIFY(hostSentWithin(device, 800).startsWith("V\r"));
}

void UploadProtocolTest::disconnectMidUploadStopsEverything()
{
    const QString fileName = writeFirmwareFile(files, QStringLiteral("disconnect.hex"), 3);
    const QByteArrayList expected = recordsOf(fileName);
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, fileName, Port);
    QVERIFY(uploadToFirstRecord(form, device, expected));
    QTest::mouseClick(form.DisconnectButton, Qt::LeftButton);
    QVERIFY(!form.MultiCommPortDriver1->IsPortOpen(Port));
    QVERIFY(!TForm1Probe(form).uploadActive());
    QCOMPARE(hostSentWithin(device, 800), QByteArray());
    QVERIFY(form.ConnectButton->isEnabled());
}

void UploadProtocolTest::portBoxChangedWhileConnected()
{
    PtyDevice first(Port);
    PtyDevice second(Port + 1);
    TForm1 form;
    prepareForm(form, writeFirmwareFile(files, QStringLiteral("ports.hex"), 2), Port);
    form.ComportSpinEdit->SetValue(Port + 1);
    QTest::mouseClick(form.DisconnectButton, Qt::LeftButton);
    QVERIFY2(form.MultiCommPortDriver1->IsPortOpen(Port), "Disconnect closes the port the box names");
    // Upload and "!" keep their state: the query goes to the closed port,
    // that is nowhere, and the old port hears nothing.
    QTest::mouseClick(form.UploadButton, Qt::LeftButton);
    QCOMPARE(hostSentWithin(first, 300), QByteArray());
    // Once the new number is open, the running retransmission reaches it.
    QTest::mouseClick(form.ConnectButton, Qt::LeftButton);
    QVERIFY(form.MultiCommPortDriver1->IsPortOpen(Port + 1));
    QCOMPARE(hostSent(second, 2, 1500), QByteArray("V\r"));
    QCOMPARE(hostSentWithin(first, 100), QByteArray());
}

void UploadProtocolTest::closingDuringUploadSendsNothingMore()
{
    const QString fileName = writeFirmwareFile(files, QStringLiteral("close.hex"), 3);
    const QByteArrayList expected = recordsOf(fileName);
    PtyDevice device(Port);
    {
        TForm1 form;
        prepareForm(form, fileName, Port);
        QVERIFY(uploadToFirstRecord(form, device, expected));
        QVERIFY(form.close());
        QVERIFY(device.write(Ok));
        QCOMPARE(hostSentWithin(device, 800), QByteArray());
    }
    // The window is gone and with it the port: the device can be opened again.
    TMultiCommPortDriver other;
    QVERIFY(other.OpenPort(Port));
}

void UploadProtocolTest::programmingReplyNeedsARecord()
{
    PtyDevice device(Port);
    TForm1 form;
    // One line only: it is the version line, there is no record to send.
    prepareForm(form, fixtureFile(QStringLiteral("version-only.hex")), Port);
    QVERIFY(form.UploadButton->isEnabled());
    QVERIFY(startUpload(form, device, "0001000000"));
    QCOMPARE(hostSentWithin(device, 800), QByteArray());
    form.Instantupload->trigger();
    QTest::mouseClick(form.ForceUpldBTN, Qt::LeftButton);
    QCOMPARE(hostSentWithin(device, 600), QByteArray());
}

void UploadProtocolTest::loadingDuringUploadEndsIt()
{
    const QString fileName = writeFirmwareFile(files, QStringLiteral("old.hex"), 4);
    const QByteArrayList expected = recordsOf(fileName);
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, fileName, Port);
    QVERIFY(uploadToFirstRecord(form, device, expected));
    form.FilenameEditbox->setText(writeFirmwareFile(files, QStringLiteral("new.hex"), 4));
    QVERIFY(!TForm1Probe(form).uploadActive());
    // Neither an acknowledgement nor a rejection may bring a record of the
    // new file to a device that was receiving the old one.
    QVERIFY(device.write(Ok));
    QVERIFY(device.write("NOOK\r"));
    QCOMPARE(hostSentWithin(device, 800), QByteArray());
}

void UploadProtocolTest::repliesAfterDisconnectAnswerNothingOutstanding()
{
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, writeFirmwareFile(files, QStringLiteral("lost.hex"), 3), Port);
    QVERIFY(startUpload(form, device));
    QVERIFY(!hostSent(device, 1).isEmpty());
    QTest::mouseClick(form.DisconnectButton, Qt::LeftButton);
    QTest::mouseClick(form.ConnectButton, Qt::LeftButton);
    // The record went out before Disconnect ended the upload: its answers
    // send nothing, and reach no list that Disconnect emptied.
    ModalAnswerer error(ModalAnswerer::pressKey(Qt::Key_Return));
    QVERIFY(device.write("NOOK\r"));
    QCOMPARE(hostSentWithin(device, 600), QByteArray());
    QVERIFY(device.write(Ok));
    QCOMPARE(hostSentWithin(device, 600), QByteArray());
    QCOMPARE(error.seen, QStringList());
}

QUMO_APP_TEST_MAIN(UploadProtocolTest)
#include "tst_uploadprotocol.moc"
