// Replies that can be read as answering something they do not answer: a
// late answer to a retransmitted copy, a payload line followed by its own
// "OK", a spoiled byte, a refusal of a command after an earlier upload. The
// window must move on only when the device took what is outstanding, send
// again what was refused, and never leave a hole in the device's flash.
#include "FlashImage.h"
#include "SimulatedBootloader.h"
#include "UploadFixture.h"

#include "app/toolkit/ProgressBar.h"

#include "AppTestMain.h"
#include "HelperChecks.h"
#include "ModalAnswerer.h"

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPushButton>

#include <deque>
#include <functional>
#include <map>

namespace {

constexpr int Port = 8;
constexpr int Records = 10;

QString recordName(int index)
{
    return QStringLiteral("r%1").arg(index);
}

// What the host writes, read as the items it is made of: "V", "F1", or
// "r<k>" for record k of the file; bytes that make none of them give
// "?<hex>", so that a comparison shows them.
class HostItems {
public:
    HostItems(PtyDevice& device, QByteArrayList records)
        : device(device), records(std::move(records))
    {
    }

    // The next item, waiting up to `ms` for it; "nothing" when none came.
    QString next(int ms = 1500)
    {
        QDeadlineTimer deadline(ms);
        while (items.isEmpty() && !deadline.hasExpired())
            read();
        return items.isEmpty() ? QStringLiteral("nothing") : items.takeFirst();
    }

    // Every item that came within `ms`, those read before included.
    QStringList within(qint64 ms)
    {
        QDeadlineTimer deadline(std::max<qint64>(ms, 0));
        do
            read();
        while (!deadline.hasExpired());
        return std::exchange(items, {});
    }

private:
    void read()
    {
        QTest::qWait(5);
        pending += device.readAll(0, 0);
        while (!pending.isEmpty()) {
            const std::optional<QString> item = take();
            if (!item)
                break; // the rest of an item is still on its way
            items.append(*item);
        }
    }

    std::optional<QString> take()
    {
        QList<std::pair<QByteArray, QString>> known{{"V\r", "V"}, {"F1\r", "F1"}};
        for (int k = 0; k < records.size(); ++k)
            known.append({records[k], recordName(k)});
        bool partial = false;
        for (const auto& [bytes, name] : std::as_const(known)) {
            if (pending.startsWith(bytes)) {
                pending.remove(0, bytes.size());
                return name;
            }
            partial |= bytes.startsWith(pending);
        }
        if (partial)
            return std::nullopt;
        return u'?' + QString::fromLatin1(std::exchange(pending, {}).toHex());
    }

    PtyDevice& device;
    QByteArrayList records;
    QByteArray pending;
    QStringList items;
};

// What a scripted device says to the `reception`-th copy (from 1) of an
// item ("V", "F1", "r<k>"), and how long after the host wrote it.
struct ScriptedAnswer {
    QString item;
    int reception;
    QByteArray bytes;
    qint64 afterWriteMs = 0;
};
using AnswerScript = QList<ScriptedAnswer>;

// A device that works on one message at a time, in the order they came, and
// answers each as its script says, or else at once as a bootloader does
// (never before the answer to the message before). It keeps its flash as a
// bootloader does, so that a test can see holes in it.
class ScriptedDevice {
public:
    ScriptedDevice(PtyDevice& device, HostItems& host, QByteArrayList records, AnswerScript script)
        : device(device), host(host), records(std::move(records)), script(std::move(script))
    {
        clock.start();
    }

    // Plays the device until `done` holds or `ms` pass.
    void playUntil(const std::function<bool()>& done, int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired())
            step();
    }

    FlashImage flash;
    QStringList received;

private:
    ScriptedAnswer answerTo(const QString& item, int reception) const
    {
        for (const ScriptedAnswer& answer : script)
            if (answer.item == item && answer.reception == reception)
                return answer;
        if (item == QStringLiteral("V"))
            return {item, reception, "V1.00\x10OK\r"};
        if (item == QStringLiteral("F1"))
            return {item, reception, "F1OK\r"};
        return {item, reception, Ok};
    }

    void step()
    {
        for (const QString& item : host.within(0)) {
            received.append(item);
            inbox.push_back({item, clock.elapsed(), ++receptions[item]});
        }
        while (!inbox.empty()) {
            const Incoming& next = inbox.front();
            const ScriptedAnswer answer = answerTo(next.item, next.reception);
            const qint64 at = std::max(busyUntilMs, next.atMs + answer.afterWriteMs);
            if (clock.elapsed() < at)
                return;
            apply(next.item, answer.bytes);
            device.write(answer.bytes);
            busyUntilMs = at;
            inbox.pop_front();
        }
    }

    void apply(const QString& item, const QByteArray& answer)
    {
        if (item == QStringLiteral("F1"))
            flash = FlashImage();
        else if (item.startsWith(u'r') && answer == Ok)
            flash.apply(records.at(item.mid(1).toInt()));
    }

    struct Incoming {
        QString item;
        qint64 atMs;
        int reception;
    };
    PtyDevice& device;
    HostItems& host;
    QByteArrayList records;
    AnswerScript script;
    QElapsedTimer clock;
    std::deque<Incoming> inbox;
    std::map<QString, int> receptions;
    qint64 busyUntilMs = 0;
};

// Plays a device that takes every copy of every record at once, until a
// completion box shows up or `ms` pass: the items it was sent, in order.
QStringList takeEveryRecord(HostItems& host, PtyDevice& device, const ModalAnswerer& boxes, int ms = 20000)
{
    QStringList got;
    const qsizetype completions = boxes.seen.count(CompletionBox);
    QDeadlineTimer deadline(ms);
    while (boxes.seen.count(CompletionBox) == completions && !deadline.hasExpired()) {
        const QStringList items = host.within(20);
        for (const QString& item : items)
            if (item.startsWith(u'r'))
                device.write(Ok);
        got += items;
    }
    return got;
}

// The records from `first` to the last of `count`, each at least once, in
// order, after copies of the record before: no record skipped, none sent
// again once the next one went, nothing else.
bool inOrderFrom(const QStringList& items, int first, int count = Records)
{
    int expected = first;
    for (const QString& item : items) {
        if (item == recordName(expected))
            ++expected;
        else if (item != recordName(expected - 1))
            return false;
    }
    return expected == count;
}

// Yes to the confirmation, OK to every other box.
ModalAnswerer::Answer confirmAll()
{
    return [](QWidget* box) {
        for (QAbstractButton* button : box->findChildren<QAbstractButton*>())
            if (button->text() == QStringLiteral("&Yes"))
                return button->click();
        ModalAnswerer::clickButton(QStringLiteral("OK"))(box);
    };
}

// Upload click, the version reply answered Yes (by `boxes`), programming
// mode: the next thing the host sends is record 0.
bool startRecords(TForm1& form, HostItems& host, PtyDevice& device)
{
    QTest::mouseClick(form.UploadButton, Qt::LeftButton);
    HELPER_COMPARE(host.next(), QStringLiteral("V"));
    HELPER_VERIFY(device.write("V1.00\x10OK\r"));
    HELPER_COMPARE(host.next(), QStringLiteral("F1"));
    HELPER_VERIFY(device.write("F1OK\r"));
    return true;
}

QByteArray fileContents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(AnswerScript)

class MisleadingRepliesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void lateAnswerToARetransmittedCopy();
    void spoiledReplyThenAnswerToTheCopy_data();
    void spoiledReplyThenAnswerToTheCopy();
    void refusedCommandGoesOutAgain_data();
    void refusedCommandGoesOutAgain();
    void wholeUploadToTheSimulatedBootloader_data();
    void wholeUploadToTheSimulatedBootloader();
    void unaskedCommandRepliesDuringTheRecords_data();
    void unaskedCommandRepliesDuringTheRecords();
    void programmingReplyToTheVersionQuery();
    void versionReplyWhileTheQuestionIsOpen();
    void adapterUnpluggedDuringTheRecords();
    void scriptedDevices_data();
    void scriptedDevices();

private:
    TemporaryPortsFolder portsFolder;
    QTemporaryDir files;
};

void MisleadingRepliesTest::initTestCase()
{
    QVERIFY(files.isValid());
}

// Record 3 takes the device longer than the retransmission: its first copy
// is answered after 600 ms; the copy sent meanwhile waited in the input
// queue and takes the device 1500 ms more, so its OK comes when record 4 is
// outstanding. That late OK says nothing of record 4, whose first copy the
// device then refuses.
void MisleadingRepliesTest::lateAnswerToARetransmittedCopy()
{
    const QString fileName = writeFirmwareFile(files, QStringLiteral("late.hex"), Records);
    const QByteArrayList records = recordsOf(fileName);
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, fileName, Port);
    HostItems host(device, records);
    // A completion box shown too early is answered too, and counted.
    ModalAnswerer boxes(confirmAll());
    QVERIFY(startRecords(form, host, device));
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(host.next(), recordName(k));
        QVERIFY(device.write(Ok));
    }
    QCOMPARE(host.next(), recordName(3));
    QElapsedTimer sinceFirstCopy;
    sinceFirstCopy.start();
    QCOMPARE(host.next(1000), recordName(3));
    QCOMPARE(host.within(600 - sinceFirstCopy.elapsed()), QStringList());
    QVERIFY(device.write(Ok));

    // Until the late OK, nothing but record 4 may go out (a host may also
    // wait for the answer to the second copy).
    QStringList sent = host.within(600 + 1500 - sinceFirstCopy.elapsed());
    QVERIFY2(sent.count(recordName(4)) == sent.size(), qPrintable(sent.join(u' ')));
    QVERIFY(device.write(Ok));
    sent = host.within(50);
    QVERIFY(device.write("NOOK\r"));
    // Record 4 was refused and nothing took it: it goes out again, at once
    // or when its next copy is due (copies are paced by the device's slowest
    // answer, here record 3's), and record 5 does not.
    sent += host.within(2000);
    QVERIFY2(!sent.isEmpty() && sent.count(recordName(4)) == sent.size(), qPrintable(sent.join(u' ')));
    QCOMPARE(form.ProgressBar1->Position(), 4);

    // The device takes a copy of record 4: now, and only now, record 5 goes.
    QVERIFY(device.write(Ok));
    sent = takeEveryRecord(host, device, boxes);
    QVERIFY2(inOrderFrom(sent, 5), qPrintable(sent.join(u' ')));
    QCOMPARE(boxes.seen, (QStringList{confirmationBox("1.00"), CompletionBox}));
}

void MisleadingRepliesTest::spoiledReplyThenAnswerToTheCopy_data()
{
    QTest::addColumn<QByteArray>("spoiled");
    QTest::newRow("acknowledgement with a garbled byte") << QByteArray("XK\r");
    QTest::newRow("acknowledgement with a lost byte") << QByteArray("K\r");
    QTest::newRow("refusal without its N") << QByteArray("OOK\r");
}

// The device's answer to record 2 arrives spoiled; the copy that the host
// sends again is answered cleanly. Both lines must be read, in order.
void MisleadingRepliesTest::spoiledReplyThenAnswerToTheCopy()
{
    QFETCH(QByteArray, spoiled);
    // Few records: after the spoiled reply the answers stay ambiguous, and
    // each later record waits for a second copy.
    const QString fileName = writeFirmwareFile(files, QStringLiteral("spoiled.hex"), 6);
    const QByteArrayList records = recordsOf(fileName);
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, fileName, Port);
    HostItems host(device, records);
    ModalAnswerer boxes(confirmAll());
    QVERIFY(startRecords(form, host, device));
    for (int k = 0; k < 2; ++k) {
        QCOMPARE(host.next(), recordName(k));
        QVERIFY(device.write(Ok));
    }
    QCOMPARE(host.next(), recordName(2));
    QVERIFY(device.write(spoiled));
    // Nothing the host can read came: the record goes out again.
    QCOMPARE(host.next(1000), recordName(2));
    QVERIFY(device.write(Ok));
    const QStringList sent = takeEveryRecord(host, device, boxes);
    QVERIFY2(inOrderFrom(sent, 3, int(records.size())), qPrintable(sent.join(u' ')));
    QCOMPARE(boxes.seen, (QStringList{confirmationBox("1.00"), CompletionBox}));
}

void MisleadingRepliesTest::refusedCommandGoesOutAgain_data()
{
    QTest::addColumn<QString>("refused");
    QTest::addColumn<int>("acknowledgedBefore"); // -1: no upload before in this session, else a finished one
    QTest::newRow("programming command, first upload") << QStringLiteral("F1") << -1;
    QTest::newRow("programming command, after a finished upload") << QStringLiteral("F1") << Records;
    QTest::newRow("version query, after a finished upload") << QStringLiteral("V") << Records;
}

// A command refused on its only copy goes out again as it is, never a
// record of an earlier upload, and the upload then runs to its end.
void MisleadingRepliesTest::refusedCommandGoesOutAgain()
{
    QFETCH(QString, refused);
    QFETCH(int, acknowledgedBefore);
    const QString fileName = writeFirmwareFile(files, QStringLiteral("refused.hex"), Records);
    const QByteArrayList records = recordsOf(fileName);
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, fileName, Port);
    HostItems host(device, records);
    ModalAnswerer boxes(confirmAll());
    if (acknowledgedBefore >= 0) {
        QVERIFY(startRecords(form, host, device));
        for (int k = 0; k < acknowledgedBefore; ++k) {
            QCOMPARE(host.next(), recordName(k));
            QVERIFY(device.write(Ok));
        }
        QTRY_VERIFY(boxes.seen.contains(CompletionBox));
        host.within(300);
    }
    const int boxesBefore = int(boxes.seen.size());
    QTest::mouseClick(form.UploadButton, Qt::LeftButton);
    QCOMPARE(host.next(), QStringLiteral("V"));
    if (refused == QStringLiteral("V")) {
        QVERIFY(device.write("NOOK\r"));
        QCOMPARE(host.next(1000), QStringLiteral("V"));
    }
    QVERIFY(device.write("V1.00\x10OK\r"));
    QCOMPARE(host.next(), QStringLiteral("F1"));
    if (refused == QStringLiteral("F1")) {
        QVERIFY(device.write("NOOK\r"));
        // Again at once, and on the retransmission's schedule after it: only "F1".
        const QStringList again = host.within(1200);
        QVERIFY2(!again.isEmpty() && again.count(QStringLiteral("F1")) == again.size(), qPrintable(again.join(u' ')));
    }
    QVERIFY(device.write("F1OK\r"));
    const QStringList sent = takeEveryRecord(host, device, boxes);
    QVERIFY2(inOrderFrom(sent.mid(sent.lastIndexOf(QStringLiteral("F1")) + 1), 0), qPrintable(sent.join(u' ')));
    QCOMPARE(boxes.seen.mid(boxesBefore), (QStringList{confirmationBox("1.00"), CompletionBox}));
}

void MisleadingRepliesTest::wholeUploadToTheSimulatedBootloader_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("two-line replies, record 2 refused twice") << QStringList{"--two-line", "--reject-record", "2:2"};
    QTest::newRow("two-line replies from a busy device, record 2 refused once")
        << QStringList{"--two-line", "--busy", "--delay", "20", "--reject-record", "2:1"};
    // Every fourth record opens a sector: the copy sent while it is erased
    // waits in the input queue and takes long, so that its late answer comes
    // when the next record is outstanding.
    QTest::newRow("slow sector erases and slow copies, record 4 refused once")
        << QStringList{"--sector-erase", "600", "--sector", "16", "--slow-duplicate", "1300", "--reject-record", "4:1"};
}

// The device's flash must end holding exactly the file's image, and the
// window must say so once.
void MisleadingRepliesTest::wholeUploadToTheSimulatedBootloader()
{
    QFETCH(QStringList, options);
    const QString fileName = writeFirmwareFile(files, QStringLiteral("whole.hex"), Records);
    const QString imagePath = files.filePath(QStringLiteral("whole-image.bin"));
    QFile::remove(imagePath);
    SimulatedBootloader device(Port, imagePath, options + QStringList{"--seed", "3"});
    QVERIFY2(device.ready(), device.log().constData());
    ModalAnswerer boxes(confirmAll());
    TForm1 form;
    prepareForm(form, fileName, Port);
    QTest::mouseClick(form.UploadButton, Qt::LeftButton);
    QTRY_VERIFY2_WITH_TIMEOUT(device.finished() && boxes.seen.contains(CompletionBox),
                              qPrintable(boxes.seen.join(u'\n') + u'\n' + QString::fromLatin1(device.log())), 30000);
    QCOMPARE(device.exitCode(), 0);
    QCOMPARE(fileContents(imagePath).toHex(), expectedImage(fileName).toHex());
    QCOMPARE(boxes.seen, (QStringList{confirmationBox("1.00"), CompletionBox}));
}

void MisleadingRepliesTest::unaskedCommandRepliesDuringTheRecords_data()
{
    QTest::addColumn<QByteArray>("unasked");
    QTest::newRow("a version reply") << QByteArray("V1.00\x10OK\r");
    QTest::newRow("a programming-mode reply") << QByteArray("F1OK\r");
    QTest::newRow("a two-line version reply") << QByteArray("V1.00\x10\rOK\r");
}

// A late copy's answer, or a device that restarted: once the records are
// under way nothing but records goes out, and no box opens again.
void MisleadingRepliesTest::unaskedCommandRepliesDuringTheRecords()
{
    QFETCH(QByteArray, unasked);
    const QString fileName = writeFirmwareFile(files, QStringLiteral("unasked.hex"), Records);
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, fileName, Port);
    HostItems host(device, recordsOf(fileName));
    ModalAnswerer boxes(confirmAll());
    QVERIFY(startRecords(form, host, device));
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(host.next(), recordName(k));
        QVERIFY(device.write(Ok));
    }
    QCOMPARE(host.next(), recordName(3));
    QVERIFY(device.write(unasked));
    // Not even a pause of the retransmission: record 3 goes out again.
    QCOMPARE(host.next(1000), recordName(3));
    QVERIFY(device.write(Ok));
    const QStringList sent = takeEveryRecord(host, device, boxes);
    QVERIFY2(inOrderFrom(sent, 4), qPrintable(sent.join(u' ')));
    QCOMPARE(boxes.seen, (QStringList{confirmationBox("1.00"), CompletionBox}));
}

// "F1" answers no version query, and nothing is under way for it to start:
// the query goes on going out rather than the window waiting for good.
void MisleadingRepliesTest::programmingReplyToTheVersionQuery()
{
    const QString fileName = writeFirmwareFile(files, QStringLiteral("f1-for-v.hex"), Records);
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, fileName, Port);
    HostItems host(device, recordsOf(fileName));
    ModalAnswerer boxes(confirmAll());
    QTest::mouseClick(form.UploadButton, Qt::LeftButton);
    QCOMPARE(host.next(), QStringLiteral("V"));
    QVERIFY(device.write("F1OK\r"));
    QCOMPARE(host.next(1000), QStringLiteral("V"));
    QVERIFY(device.write("V1.00\x10OK\r"));
    QCOMPARE(host.next(), QStringLiteral("F1"));
    QCOMPARE(boxes.seen, QStringList{confirmationBox("1.00")});
}

// The answer to a late copy of the version query comes while the person
// still reads the question: it asks nothing again, and one Yes sends one F1.
void MisleadingRepliesTest::versionReplyWhileTheQuestionIsOpen()
{
    const QString fileName = writeFirmwareFile(files, QStringLiteral("asking.hex"), Records);
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, fileName, Port);
    HostItems host(device, recordsOf(fileName));
    bool lateReplySent = false;
    // The box stays open for a second, and the late reply comes meanwhile.
    ModalAnswerer boxes([&](QWidget* box) {
        if (!std::exchange(lateReplySent, true))
            device.write("V1.00\x10OK\r");
        ModalAnswerer::later(1000, confirmAll())(box);
    });
    QTest::mouseClick(form.UploadButton, Qt::LeftButton);
    QCOMPARE(host.next(), QStringLiteral("V"));
    QVERIFY(device.write("V1.00\x10OK\r"));
    QCOMPARE(host.next(3000), QStringLiteral("F1"));
    QVERIFY(device.write("F1OK\r"));
    const QStringList sent = takeEveryRecord(host, device, boxes);
    QVERIFY(lateReplySent);
    QVERIFY2(inOrderFrom(sent, 0), qPrintable(sent.join(u' ')));
    QCOMPARE(boxes.seen, (QStringList{confirmationBox("1.00"), CompletionBox}));
}

// The adapter leaves the bus in the middle of the records: the person is
// told which port went, and nothing goes on as if it were still there.
void MisleadingRepliesTest::adapterUnpluggedDuringTheRecords()
{
    const QString fileName = writeFirmwareFile(files, QStringLiteral("unplugged.hex"), Records);
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, fileName, Port);
    HostItems host(device, recordsOf(fileName));
    ModalAnswerer boxes(confirmAll());
    QVERIFY(startRecords(form, host, device));
    QCOMPARE(host.next(), recordName(0));
    QVERIFY(device.write(Ok));
    QCOMPARE(host.next(), recordName(1));
    device.vanish();
    const QString gone = QStringLiteral("Warning|COM%1 is no longer there: the adapter was unplugged.|Warning|OK").arg(Port);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen, (QStringList{confirmationBox("1.00"), gone}), 3000);
    QVERIFY(!form.MultiCommPortDriver1->IsPortOpen(Port));
    QVERIFY(form.ConnectButton->isEnabled() || form.DisconnectButton->isEnabled());
}

void MisleadingRepliesTest::scriptedDevices_data()
{
    QTest::addColumn<AnswerScript>("script");
    QTest::addColumn<int>("personMs");     // how long the person takes to answer a box
    QTest::addColumn<QString>("resent"); // an item that must go out again
    // Record 2's first copy is refused in a line garbled to "NOXK"; its
    // second copy is refused 4.6 s after it was written, while later copies
    // wait in the device's queue and are taken; record 3's first copy is
    // refused. A window that judges each line by when it reads it runs one
    // answer behind the device from there and leaves record 3 unwritten.
    // At these moments it does not: its 50 ms poll reads the late refusal with
    // the answers queued behind it, where no reading one answer ahead survives
    // (in tst_windowmodelcheck's named paths, the second refusal 1 ms inside
    // the bound fails it when it also holds unreadable lines back).
    QTest::newRow("refusals garbled and late")
        << AnswerScript{{"r2", 1, "NOXK\r"}, {"r2", 2, "NOOK\r", 4600}, {"r3", 1, "NOOK\r"}} << 0 << "r3";
    // The first answer to the version query comes after 3.9 s with its "OK"
    // spoiled, so the retransmission has sent more copies by then; the
    // second copy is answered 4.6 s after it was written, while the person
    // still reads the question (the window before the true reply times sent
    // "F1" seven times).
    QTest::newRow("late copy's version reply after a spoiled one")
        << AnswerScript{{"V", 1, "V1.00\x10OX\r", 3900}, {"V", 2, "V1.00\x10OK\r", 4600}} << 1500 << "V";
    // The version query answered twice at once: the second reply waits while
    // the question is open and answers nothing.
    QTest::newRow("version answered twice") << AnswerScript{{"V", 1, "V1.00\x10OK\rV1.00\x10OK\r"}} << 0 << "";
}

// Whatever the device's answers, one click of Upload asks once, one Yes
// sends one "F1" and then only records, in order, and "Upload complete"
// shows only with the file's image in the device's flash.
void MisleadingRepliesTest::scriptedDevices()
{
    QFETCH(AnswerScript, script);
    QFETCH(int, personMs);
    QFETCH(QString, resent);
    const QString fileName = writeFirmwareFile(files, QStringLiteral("scripted.hex"), Records);
    const QByteArrayList records = recordsOf(fileName);
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, fileName, Port);
    HostItems host(device, records);
    ModalAnswerer boxes(personMs > 0 ? ModalAnswerer::later(personMs, confirmAll()) : confirmAll());
    ScriptedDevice bootloader(device, host, records, script);
    QTest::mouseClick(form.UploadButton, Qt::LeftButton);
    bootloader.playUntil([&] { return boxes.seen.contains(CompletionBox); }, 40000);
    // Time for a second question or a late "F1" to show.
    bootloader.playUntil([] { return false; }, 1000);
    const QStringList& sent = bootloader.received;
    const QString conversation = sent.join(u' ');
    QVERIFY2(resent.isEmpty() || sent.count(resent) >= 2, qPrintable(conversation));
    QVERIFY2(sent.count(QStringLiteral("F1")) == 1, qPrintable(conversation));
    QVERIFY2(inOrderFrom(sent.mid(sent.indexOf(QStringLiteral("F1")) + 1), 0), qPrintable(conversation));
    QCOMPARE(bootloader.flash.contents().toHex(), expectedImage(fileName).toHex());
    QCOMPARE(boxes.seen, (QStringList{confirmationBox("1.00"), CompletionBox}));
}

QUMO_APP_TEST_MAIN(MisleadingRepliesTest)
#include "tst_misleadingreplies.moc"
