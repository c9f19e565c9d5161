/*
 * Makes firmware files and works out what loading one should give. A written file is sample text
 * on disk, which recordsOf decodes from hex line by line. The expected image is built from those
 * same records, so it follows the file.
 */
#include "FirmwareFixture.h"

#include "FlashImage.h"
#include "SampleFirmware.h"

#include <QDir>
#include <QFile>

QString fixtureFile(const QString& name)
{
    return QDir(QStringLiteral(QUMO_TEST_DATA)).filePath(name);
}

QString writeFirmwareFile(const QTemporaryDir& dir, const QString& name, int records)
{
    // Ten records ask for 9 * 4 = 36 data bytes plus the end record. One record still asks for 4
    // bytes, and its end record is cut out below.
    SampleFirmwareOptions options;
    options.bytesPerRecord = 4;
    // The end-of-file record is a record line too.
    options.dataBytes = qint64(std::max(records - 1, 1)) * options.bytesPerRecord;
    QByteArray text = makeSampleFirmware(options);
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
