// --list-ports, --map and --unmap on a temporary ports folder.
#include "PtyDevice.h"
#include "UploadProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTest>

class QumoUploadPortsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void mapListUnmap();
    void listShowsMissingDevices();
    void refusals_data();
    void refusals();

private:
    QString linkOf(int number) const { return ports->path() + QStringLiteral("/com%1").arg(number); }
    std::unique_ptr<TemporaryPortsFolder> ports;
};

// Each folder is gone before the next is made, so that the environment it
// restores is the one from before the tests.
void QumoUploadPortsTest::cleanup()
{
    ports.reset();
}

void QumoUploadPortsTest::init()
{
    ports = std::make_unique<TemporaryPortsFolder>();
}

void QumoUploadPortsTest::mapListUnmap()
{
    PtyDevice device(0); // a device without a COM number yet
    QVERIFY(device.isValid());
    const UploadProcess map = UploadProcess::run({"--map", "12", device.slavePath()});
    QCOMPARE(map.status, 0);
    // A device without a stable /dev/serial/by-id name is linked as given.
    QCOMPARE(QFileInfo(linkOf(12)).symLinkTarget(), device.slavePath());
    QVERIFY2(map.out.contains("COM12 is now " + device.slavePath().toLatin1()), map.out.constData());

    const UploadProcess list = UploadProcess::run({"--list-ports"});
    QCOMPARE(list.status, 0);
    QVERIFY2(list.out.contains("COM12  " + device.slavePath().toLatin1()), list.out.constData());
    const UploadProcess json = UploadProcess::run({"--list-ports", "--json"});
    bool found = false;
    for (const QJsonObject& port : json.events("port"))
        found |= port.value("com").toArray() == QJsonArray{12} && port.value("device").toString() == device.slavePath();
    QVERIFY2(found, json.out.constData());

    // A second map of the number replaces the link and says what it was.
    PtyDevice other(0);
    const UploadProcess remap = UploadProcess::run({"--map", "12", other.slavePath()});
    QCOMPARE(remap.status, 0);
    QVERIFY2(remap.out.contains("COM12 pointed to " + device.slavePath().toLatin1()), remap.out.constData());
    QCOMPARE(QFileInfo(linkOf(12)).symLinkTarget(), other.slavePath());

    const UploadProcess unmap = UploadProcess::run({"--unmap", "12"});
    QCOMPARE(unmap.status, 0);
    QVERIFY(!QFileInfo(linkOf(12)).isSymLink());
    QCOMPARE(UploadProcess::run({"--unmap", "12"}).status, 1);
}

void QumoUploadPortsTest::listShowsMissingDevices()
{
    QVERIFY(QDir().mkpath(ports->path()));
    QVERIFY(QFile::link("/dev/ttyUSB-gone-for-good", linkOf(5)));
    const UploadProcess list = UploadProcess::run({"--list-ports"});
    QCOMPARE(list.status, 0);
    QVERIFY2(list.out.contains("COM5  /dev/ttyUSB-gone-for-good  (missing: the link points to nothing)"),
             list.out.constData());
}

void QumoUploadPortsTest::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::newRow("map a device that is not there") << QStringList{"--map", "3", "/dev/ttyUSB-gone-for-good"} << 1
                                                     << "no such device";
    QTest::newRow("map a number out of range") << QStringList{"--map", "300", "/dev/null"} << 2 << "--map takes a number";
    QTest::newRow("map without a device") << QStringList{"--map", "3"} << 2 << "name the device to map";
    QTest::newRow("unmap a number without a link") << QStringList{"--unmap", "4"} << 1 << "COM4 has no link";
}

void QumoUploadPortsTest::refusals()
{
    QFETCH(QStringList, arguments);
    const UploadProcess run = UploadProcess::run(arguments);
    QTEST(run.status, "status");
    QFETCH(QString, error);
    QVERIFY2(run.err.contains(error.toLatin1()), run.err.constData());
}

QTEST_GUILESS_MAIN(QumoUploadPortsTest)
#include "tst_qumouploadports.moc"
