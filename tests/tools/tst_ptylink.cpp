// Which COM number the simulated bootloader takes: with --port 0 one of COM1
// to COM9, the window's range, never replacing a link, and shadowing a
// serial node only when every number without a link has one. The ports
// folder and the device folder are the test's own, never the machine's.
#include "PtyDevice.h"
#include "PtyLink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

class PtyLinkTest : public QObject {
    Q_OBJECT
private slots:
    void choosesTheNumber_data();
    void choosesTheNumber();
    void closingRemovesOnlyItsOwnLink();
};

void PtyLinkTest::choosesTheNumber_data()
{
    QTest::addColumn<int>("wanted");
    QTest::addColumn<QList<int>>("links");
    QTest::addColumn<QList<int>>("nodes"); // COM numbers whose ttyS node exists
    QTest::addColumn<int>("taken");         // 0: refused
    QTest::addColumn<bool>("shadows");

    QList<int> allNodes;
    for (int port = 1; port <= 32; ++port)
        allNodes << port;
    QTest::newRow("nothing there") << 0 << QList<int>{} << QList<int>{} << 1 << false;
    QTest::newRow("32 serial nodes: COM1, shadowing ttyS0") << 0 << QList<int>{} << allNodes << 1 << true;
    QTest::newRow("free number preferred to shadowing") << 0 << QList<int>{1, 2} << QList<int>{1, 2, 3} << 4 << false;
    QTest::newRow("links everywhere but COM9") << 0 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8} << allNodes << 9 << true;
    QTest::newRow("all nine linked: nothing past COM9") << 0 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9} << QList<int>{}
                                                        << 0 << false;
    QTest::newRow("number asked for") << 5 << QList<int>{1} << QList<int>{} << 5 << false;
    QTest::newRow("number asked for shadows its node") << 5 << QList<int>{} << QList<int>{5} << 5 << true;
    QTest::newRow("number asked for already linked") << 5 << QList<int>{5} << QList<int>{} << 0 << false;
    QTest::newRow("number past the window's range") << 12 << QList<int>{} << allNodes << 12 << true;
}

void PtyLinkTest::choosesTheNumber()
{
    QFETCH(int, wanted);
    QFETCH(QList<int>, links);
    QFETCH(QList<int>, nodes);
    QFETCH(int, taken);
    QFETCH(bool, shadows);

    TemporaryPortsFolder ports;
    QTemporaryDir devices;
    for (int port : nodes) {
        QFile node(devices.filePath(QStringLiteral("ttyS%1").arg(port - 1)));
        QVERIFY(node.open(QIODevice::WriteOnly));
    }
    // Links to nowhere: a link counts whether or not its device is there.
    const QString elsewhere = devices.filePath(QStringLiteral("gone"));
    for (int port : links)
        QVERIFY(QFile::link(elsewhere, ports.path() + QStringLiteral("/com%1").arg(port)));

    PtyLink line;
    QString error;
    QCOMPARE(line.open(wanted, devices.path(), &error), taken != 0);
    for (int port : links)
        QCOMPARE(QFileInfo(ports.path() + QStringLiteral("/com%1").arg(port)).symLinkTarget(), elsewhere);
    if (taken == 0) {
        QVERIFY(!error.isEmpty());
        QCOMPARE(QDir(ports.path()).entryList(QDir::System | QDir::Files).size(), links.size());
        return;
    }
    QCOMPARE(line.port(), taken);
    QCOMPARE(line.linkPath(), ports.path() + QStringLiteral("/com%1").arg(taken));
    QCOMPARE(QFileInfo(line.linkPath()).symLinkTarget(), line.slavePath());
    QCOMPARE(line.shadowedNode(), shadows ? devices.filePath(QStringLiteral("ttyS%1").arg(taken - 1)) : QString());
}

void PtyLinkTest::closingRemovesOnlyItsOwnLink()
{
    TemporaryPortsFolder ports;
    QTemporaryDir devices;
    PtyLink line;
    QString error;
    QVERIFY2(line.open(0, devices.path(), &error), qPrintable(error));
    const QString link = line.linkPath();
    line.close();
    QVERIFY(!QFileInfo(link).isSymLink());

    // Someone else took the number meanwhile: that link stays.
    QVERIFY(line.open(0, devices.path(), &error));
    QVERIFY(QFile::remove(line.linkPath()));
    QVERIFY(QFile::link(devices.filePath(QStringLiteral("other")), link));
    line.close();
    QVERIFY(QFileInfo(link).isSymLink());
}

QTEST_GUILESS_MAIN(PtyLinkTest)
#include "tst_ptylink.moc"
