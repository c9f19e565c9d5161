/*
 * Both ends of an upload test are set up here: a firmware file on disk, and the device's side of
 * the conversation with the window. The records and the image that the tests expect are read back
 * from the written file, so they follow whatever the generator produced. Reads from the device go
 * through a polling loop that keeps the window's events running, and the upload handshake is built
 * on it.
 */
#include "UploadFixture.h"

#include "BootloaderProtocol.h"
#include "FlashImage.h"
#include "ModalAnswerer.h"
#include "SampleFirmware.h"
#include "SpinEdit.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

QString writeFirmwareFile(const QTemporaryDir& dir, const QString& name, int records)
{
    SampleFirmwareOptions options;
    options.bytesPerRecord = 4;
    // The end-of-file record is a record line too.
    options.dataBytes = qint64(std::max(records - 1, 1)) * options.bytesPerRecord;
    QByteArray text = makeSampleFirmware(options);
    // One record still generates a data and an end-of-file record; the 12 bytes cut are the
    // latter's 10 digits and its two-byte line break.
    if (records == 1) // only the data record, no end-of-file record
        text.remove(text.indexOf("00000001FF"), 12);
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return QString();
    return path;
}

QByteArrayList recordsOf(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArrayList lines = file.readAll().split('\n');
    // The text must end with a version line and a line break, or these two removals drop records.
    lines.removeLast(); // after the final break
    lines.removeLast(); // the version line
    QByteArrayList records;
    for (const QByteArray& line : std::as_const(lines))
        records.append(QByteArray::fromHex(line.trimmed()));
    return records;
}

QByteArray expectedImage(const QString& fileName)
{
    return FlashImage::ofRecords(recordsOf(fileName)).contents();
}

QByteArray hostSent(PtyDevice& device, int count, int timeoutMs)
{
    QByteArray got;
    QDeadlineTimer deadline(timeoutMs);
    while (got.size() < count && !deadline.hasExpired()) {
        // The window runs in this same thread, so it can send only while qWait processes events.
        // The result may exceed `count`, which lets a caller's comparison show surplus bytes.
        QTest::qWait(5);
        got += device.readAll(0, 0);
    }
    return got;
}

QByteArray hostSentWithin(PtyDevice& device, int ms)
{
    return hostSent(device, std::numeric_limits<int>::max(), ms);
}

void prepareForm(TForm1& form, const QString& fileName, int port)
{
    form.show();
    form.activateWindow();
    form.FilenameEditbox->setText(fileName);
    form.ComportSpinEdit->SetValue(port);
    QTest::mouseClick(form.ConnectButton, Qt::LeftButton);
}

QString confirmationBox(const QByteArray& deviceVersion, const QByteArray& newVersion)
{
    QString text = QString::fromLatin1(BootloaderProtocol::confirmationText(deviceVersion, newVersion));
    return QStringLiteral("Warning|") + text.replace(u'\r', u'\n') + QStringLiteral("|Warning|&Yes/&No");
}

void startUpload(TForm1& form, PtyDevice& device, const QByteArray& newVersion)
{
    QTest::mouseClick(form.UploadButton, Qt::LeftButton);
    QCOMPARE(hostSent(device, 2), QByteArray("V\r"));
    // Has to exist before the version reply goes out, because the confirmation box opens during
    // the next hostSent.
    ModalAnswerer yes(ModalAnswerer::clickButton(QStringLiteral("&Yes")));
    QVERIFY(device.write("V1.00\x10" "OK\r"));
    QCOMPARE(hostSent(device, 3), QByteArray("F1\r"));
    QCOMPARE(yes.seen, QStringList{confirmationBox("1.00", newVersion)});
    QCOMPARE(form.VersionLabel->text(), QStringLiteral("Curent version: 1.00"));
    QVERIFY(device.write("F1OK\r"));
}
