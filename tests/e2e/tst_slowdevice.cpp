// A device slower than the host's 500 ms retransmission: it works on one
// message at a time and answers every copy it was sent, in order. The host
// must act once per item, on the answers of all its copies, and never run
// one item ahead of the device.
#include "UploadFixture.h"

#include "AppTestMain.h"
#include "ModalAnswerer.h"

#include <QPushButton>

namespace {

constexpr int Port = 4;
// Longer than the retransmission interval, as a flash write can be.
constexpr int TurnaroundMs = 600;

} // namespace

class SlowDeviceTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyCopyOfARecordAnswered_data();
    void everyCopyOfARecordAnswered();
    void repeatedQueryOpensOneConfirmation();
    void repeatedProgrammingCommandStartsTheRecordsOnce();
    void commandRefusedByEveryCopyGoesOutAgain_data();
    void commandRefusedByEveryCopyGoesOutAgain();

private:
    TemporaryPortsFolder portsFolder;
    QTemporaryDir files;
};

void SlowDeviceTest::initTestCase()
{
    QVERIFY(files.isValid());
}

void SlowDeviceTest::everyCopyOfARecordAnswered_data()
{
    QTest::addColumn<QByteArray>("firstAnswer");
    QTest::addColumn<QByteArray>("secondAnswer");
    QTest::addColumn<int>("sentAfterFirst");
    QTest::addColumn<int>("sentAfterSecond");
    // -1: nothing goes out at once; the record outstanding waits for its answer.
    QTest::newRow("both rejected: the same record again, once")
        << QByteArray("NOOK\r") << QByteArray("NOOK\r") << -1 << 1;
    QTest::newRow("taken at once; the refusal may be of either record: wait")
        << QByteArray(Ok) << QByteArray("NOOK\r") << 2 << -1;
    QTest::newRow("refusal of one copy waits for the other, which takes it")
        << QByteArray("NOOK\r") << QByteArray(Ok) << -1 << 2;
    QTest::newRow("taken at once; the second answer may be the next record's: it goes out once more")
        << QByteArray(Ok) << QByteArray(Ok) << 2 << 2;
}

void SlowDeviceTest::everyCopyOfARecordAnswered()
{
    QFETCH(QByteArray, firstAnswer);
    QFETCH(QByteArray, secondAnswer);
    QFETCH(int, sentAfterFirst);
    QFETCH(int, sentAfterSecond);
    const QString fileName = writeFirmwareFile(files, QStringLiteral("slow.hex"), 4);
    const QByteArrayList records = recordsOf(fileName);
    const auto expected = [&records](int record) { return record < 0 ? QByteArray() : records[record]; };
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, fileName, Port);
    QVERIFY(startUpload(form, device));
    QCOMPARE(hostSent(device, int(records[0].size())), records[0]);
    QVERIFY(device.write(Ok));
    QCOMPARE(hostSent(device, int(records[1].size())), records[1]);

    // The device is still writing record 1 when the host sends it again; it
    // answers both copies, faster than the retransmission.
    QCOMPARE(hostSent(device, int(records[1].size()), TurnaroundMs + 300), records[1]);
    QVERIFY(device.write(firstAnswer));
    QCOMPARE(hostSentWithin(device, 250), expected(sentAfterFirst));
    QVERIFY(device.write(secondAnswer));
    QCOMPARE(hostSentWithin(device, 250), expected(sentAfterSecond));
}

void SlowDeviceTest::repeatedQueryOpensOneConfirmation()
{
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, writeFirmwareFile(files, QStringLiteral("query.hex"), 2), Port);
    QTest::mouseClick(form.UploadButton, Qt::LeftButton);
    QCOMPARE(hostSent(device, 4, TurnaroundMs + 300), QByteArray("V\rV\r"));
    ModalAnswerer yes(ModalAnswerer::later(300, ModalAnswerer::clickButton(QStringLiteral("&Yes"))));
    QVERIFY(device.write("V1.00\x10OK\r"));
    QTest::qWait(TurnaroundMs);
    QVERIFY(device.write("V1.00\x10OK\r"));
    QCOMPARE(hostSent(device, 3, 3000), QByteArray("F1\r"));
    // The late second reply asks nothing again: only the command's copies follow.
    const QByteArray after = hostSentWithin(device, 700);
    QCOMPARE(after, QByteArray("F1\r").repeated(after.size() / 3));
    QCOMPARE(yes.seen, QStringList{confirmationBox("1.00")});
}

void SlowDeviceTest::repeatedProgrammingCommandStartsTheRecordsOnce()
{
    const QString fileName = writeFirmwareFile(files, QStringLiteral("program.hex"), 3);
    const QByteArrayList records = recordsOf(fileName);
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, fileName, Port);
    QTest::mouseClick(form.UploadButton, Qt::LeftButton);
    QCOMPARE(hostSent(device, 2), QByteArray("V\r"));
    ModalAnswerer yes(ModalAnswerer::clickButton(QStringLiteral("&Yes")));
    QVERIFY(device.write("V1.00\x10OK\r"));
    // Erasing takes the device a while: the command goes out twice.
    QCOMPARE(hostSent(device, 6, TurnaroundMs + 300), QByteArray("F1\rF1\r"));
    QVERIFY(device.write("F1OK\r"));
    QTest::qWait(TurnaroundMs);
    QVERIFY(device.write("F1OK\r"));
    // Record 0 goes out once, after one pause: its acknowledgement brings
    // record 1, not a second start.
    QCOMPARE(hostSent(device, int(records[0].size()), 3000), records[0]);
    QVERIFY(device.write(Ok));
    QCOMPARE(hostSent(device, int(records[1].size())), records[1]);
    QCOMPARE(hostSentWithin(device, 400), QByteArray());
}

void SlowDeviceTest::commandRefusedByEveryCopyGoesOutAgain_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("version query") << QByteArray("V\r");
    QTest::newRow("programming command") << QByteArray("F1\r");
}

// Copies that the line garbled are refused: the command they carried goes
// out again, rather than nothing (no record was sent yet) or a record.
void SlowDeviceTest::commandRefusedByEveryCopyGoesOutAgain()
{
    QFETCH(QByteArray, command);
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, writeFirmwareFile(files, QStringLiteral("refused.hex"), 2), Port);
    ModalAnswerer yes(ModalAnswerer::clickButton(QStringLiteral("&Yes")));
    QTest::mouseClick(form.UploadButton, Qt::LeftButton);
    if (command != "V\r") {
        QCOMPARE(hostSent(device, 2), QByteArray("V\r"));
        QVERIFY(device.write("V1.00\x10OK\r"));
    }
    QCOMPARE(hostSent(device, int(2 * command.size()), TurnaroundMs + 300), command + command);
    QVERIFY(device.write("NOOK\r"));
    QTest::qWait(TurnaroundMs);
    QVERIFY(device.write("NOOK\r"));
    QCOMPARE(hostSent(device, int(command.size()), 3000), command);
}

QUMO_APP_TEST_MAIN(SlowDeviceTest)
#include "tst_slowdevice.moc"
