// Completion is claimed only for records sent in the upload under way, and
// nothing past the last record is ever sent, whatever the device answers.
#include "UploadFixture.h"

#include "app/toolkit/ProgressBar.h"

#include "AppTestMain.h"
#include "ModalAnswerer.h"

#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPushButton>

namespace {

constexpr int Port = 6;

// A file of `dataRecords` data records (4 bytes each, from 0100), with or
// without an end-of-file record after them, then the version line "1.23".
QString writeRecordLines(const QTemporaryDir& dir, const QString& name, int dataRecords, bool endRecord)
{
    QByteArray text;
    for (int k = 0; k < dataRecords; ++k) {
        const int address = 0x0100 + 4 * k;
        QByteArray record{"\x04"};
        record += char(address >> 8);
        record += char(address);
        record += '\0';
        for (int byte = 0; byte < 4; ++byte)
            record += char(0x11 * (k + 1) + byte);
        quint8 sum = 0;
        for (char byte : std::as_const(record))
            sum += quint8(byte);
        record += char(-sum);
        text += record.toHex().toUpper() + "\r\n";
    }
    if (endRecord)
        text += "00000001FF\r\n";
    text += "1.23\r\n";
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return QString();
    return path;
}

} // namespace

class UploadCompletionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void bareAcknowledgementOfTheProgrammingCommand_data();
    void bareAcknowledgementOfTheProgrammingCommand();
    void oneRecordFileNeverSendsItsVersionLine();
    void completionOfTheLastRecord_data();
    void completionOfTheLastRecord();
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
        QTRY_COMPARE(complete.seen, QStringList{CompletionBox});
        hostSentWithin(device, 300);
    }
    // Yes to the confirmation, OK to a completion box.
    ModalAnswerer boxes([](QWidget* box) {
        const bool asks = box->findChildren<QPushButton*>().size() > 1;
        ModalAnswerer::clickButton(asks ? QStringLiteral("&Yes") : QStringLiteral("OK"))(box);
    });
    QTest::mouseClick(form.UploadButton, Qt::LeftButton);
    QCOMPARE(hostSent(device, 2), QByteArray("V\r"));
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

void UploadCompletionTest::completionOfTheLastRecord_data()
{
    QTest::addColumn<bool>("endRecord");
    QTest::addColumn<int>("refusingMs");
    QTest::newRow("end record last: complete as it goes out") << true << 0;
    QTest::newRow("data record last: complete once it is taken") << false << 0;
    QTest::newRow("data record last, refused for a while: complete once it is taken") << false << 2500;
}

// An end record may start the new firmware without an answer, so its
// sending completes the upload; a last data record counts only when the
// device took it, and goes out again as long as it is refused.
void UploadCompletionTest::completionOfTheLastRecord()
{
    QFETCH(bool, endRecord);
    QFETCH(int, refusingMs);
    const QString fileName = writeRecordLines(files, QStringLiteral("last.hex"), endRecord ? 3 : 4, endRecord);
    const QByteArrayList records = recordsOf(fileName);
    QCOMPARE(records.size(), 4);
    QCOMPARE(records.last().at(3) == '\x01', endRecord); // the record type
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, fileName, Port);
    QVERIFY(startUpload(form, device));
    ModalAnswerer complete(ModalAnswerer::clickButton(QStringLiteral("OK")));
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(hostSent(device, int(records[k].size())), records[k]);
        QVERIFY(device.write(Ok));
    }
    const QByteArray& last = records.last();
    QCOMPARE(hostSent(device, int(last.size())), last);
    if (endRecord)
        QTRY_COMPARE(complete.seen, QStringList{CompletionBox});
    // Copies of the last record that arrive within `ms`, each answered with
    // `reply` (none when empty); anything else the host sends stays in `pending`.
    QByteArray pending;
    const auto answerCopies = [&](const QByteArray& reply, int ms) {
        int copies = 0;
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            pending += hostSentWithin(device, 20);
            for (; pending.startsWith(last); ++copies) {
                pending.remove(0, last.size());
                if (!reply.isEmpty())
                    device.write(reply);
            }
            if (!last.startsWith(pending))
                break;
        }
        return copies;
    };
    // Unanswered, it goes out again, the end record after completion too.
    QVERIFY(answerCopies({}, 700) > 0);
    QCOMPARE(pending.toHex(), QByteArray());
    QCOMPARE(complete.seen, endRecord ? QStringList{CompletionBox} : QStringList());
    if (refusingMs > 0) {
        QVERIFY(answerCopies("NOOK\r", refusingMs) > 0);
        QCOMPARE(pending.toHex(), QByteArray());
        QCOMPARE(complete.seen, QStringList());
    }
    QCOMPARE(form.ProgressBar1->Position(), endRecord ? 0 : 3);
    // Now the device takes it, and the copies still on their way.
    QVERIFY(device.write(Ok));
    answerCopies(Ok, 300);
    QCOMPARE(pending.toHex(), QByteArray());
    QTRY_COMPARE(complete.seen, QStringList{CompletionBox});
    QCOMPARE(hostSentWithin(device, 700), QByteArray());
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
