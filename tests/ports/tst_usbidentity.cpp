// -p by USB identity: how it is written, which listed ports it matches, and
// how a run resolves it through the listing of the moment.
#include "ports/PortTarget.h"
#include "ports/UsbIdentity.h"

#include <QTest>

namespace {

// Checks USB identities given as text at three stages: parsing into a PortTarget, matching against
// a list of ports, and resolving to one device path. The tables supply the text and the expected
// outcome, and this helper builds the entries of the constant listing that the matching and
// resolving tests share. No real port is needed, since the listing is passed in. Expected devices
// and messages depend on its contents and order, so changing an entry means going through both
// tables.
PortListing::Entry entry(const QString& device, const QString& usb, const QString& serial)
{
    PortListing::Entry listed;
    listed.device = device;
    listed.usb = usb;
    listed.serialNumber = serial;
    return listed;
}

// Two adapters of one model and a third of another, as a station's desk has them.
const QList<PortListing::Entry> Listing{
    entry("/dev/ttyUSB0", "0403:6001", "A1B2C3"),
    entry("/dev/ttyUSB1", "0403:6001", "D4E5F6"),
    entry("/dev/ttyACM0", "2341:0043", "85735313"),
    entry("/dev/ttyS0", "", ""),
};

} // namespace

class UsbIdentityTest : public QObject {
    Q_OBJECT
private slots:
    void written_data();
    void written();
    void matching_data();
    void matching();
    void resolved_data();
    void resolved();
};

void UsbIdentityTest::written_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("usb");
    QTest::addColumn<QString>("serial");

    QTest::newRow("vendor:product") << "usb:0403:6001" << true << "0403:6001" << "";
    QTest::newRow("upper-case hex, as Windows writes it") << "USB:0403:60AF" << true << "0403:60af" << "";
    QTest::newRow("vendor:product and serial") << "usb:0403:6001:A1B2C3" << true << "0403:6001" << "A1B2C3";
    QTest::newRow("serial alone") << "serial:A1B2C3" << true << "" << "A1B2C3";
    // Only the first two colons after the prefix separate fields; whatever follows them is the
    // serial number, so AB:CD stays whole.
    QTest::newRow("a serial with a colon in it") << "usb:0403:6001:AB:CD" << true << "0403:6001" << "AB:CD";
    QTest::newRow("vendor alone") << "usb:0403" << false << "" << "";
    QTest::newRow("short product") << "usb:0403:601" << false << "" << "";
    QTest::newRow("not hex") << "usb:04g3:6001" << false << "" << "";
    QTest::newRow("empty serial") << "serial:" << false << "" << "";
}

void UsbIdentityTest::written()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, usb);
    QFETCH(QString, serial);
    QString error;
    const std::optional<PortTarget> target = PortTarget::parse(text, &error);
    QCOMPARE(target.has_value(), valid);
    // A message must be there exactly when parsing fails: a valid text leaves the error empty, and
    // a refused one has to explain itself.
    QCOMPARE(error.isEmpty(), valid);
    // A refused text leaves the optional empty, so the checks below, which dereference it, must
    // not be reached.
    if (!valid)
        return;
    QVERIFY(target->identity);
    QCOMPARE(target->identity->usb, usb);
    QCOMPARE(target->identity->serialNumber, serial);
    // The text is kept as typed even where the identity is normalised: USB:0403:60AF is shown
    // unchanged while its usb field becomes 0403:60af.
    QCOMPARE(target->shown, text);
}

void UsbIdentityTest::matching_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("devices");

    QTest::newRow("a model: both of its adapters") << "usb:0403:6001" << QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"};
    QTest::newRow("a model and serial") << "usb:0403:6001:D4E5F6" << QStringList{"/dev/ttyUSB1"};
    QTest::newRow("a serial in another case") << "serial:a1b2c3" << QStringList{"/dev/ttyUSB0"};
    // Both parts have to fit the same entry. The serial number 85735313 is in the listing, but
    // under 2341:0043, so nothing matches.
    QTest::newRow("a serial of another model") << "usb:0403:6001:85735313" << QStringList();
    QTest::newRow("no such adapter") << "usb:ffff:0001" << QStringList();
}

void UsbIdentityTest::matching()
{
    QFETCH(QString, text);
    QFETCH(QStringList, devices);
    QString error;
    const std::optional<UsbIdentity> identity = UsbIdentity::parse(text, &error);
    QVERIFY2(identity, qPrintable(error));
    QStringList found;
    for (const PortListing::Entry& listed : identity->matching(Listing))
        found.append(listed.device);
    // The lists are compared in order, so matches must come in the order of the listing.
    QCOMPARE(found, devices);
}

void UsbIdentityTest::resolved_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("devicePath");
    QTest::addColumn<QString>("said");

    QTest::newRow("one port") << "usb:2341:0043" << true << "/dev/ttyACM0" << "";
    // Its open then fails, saying that no port has it.
    QTest::newRow("none") << "serial:XYZ" << true << "" << "";
    // An ambiguous identity is the one case here that resolve() refuses, and its message names the
    // candidates so that the user can choose.
    QTest::newRow("two ports") << "usb:0403:6001" << false << ""
                               << "usb:0403:6001 matches 2 ports (/dev/ttyUSB0, /dev/ttyUSB1): name one, by its serial number as well";
}

void UsbIdentityTest::resolved()
{
    QFETCH(QString, text);
    QFETCH(bool, usable);
    QFETCH(QString, devicePath);
    QFETCH(QString, said);
    QString error;
    std::optional<PortTarget> target = PortTarget::parse(text, &error);
    QVERIFY(target);
    QCOMPARE(target->resolve(Listing, &error), usable);
    // The message is compared in usable rows too, so an identity that matches no port must leave
    // the error empty as well as the path.
    QCOMPARE(error, said);
    if (!usable)
        return;
    QCOMPARE(target->devicePath, devicePath);
    QCOMPARE(target->number, 0);
    // Resolving fills in the device path but leaves the shown text alone, so usb:2341:0043 is
    // still shown as such and not as /dev/ttyACM0.
    QCOMPARE(target->shown, text);
}

QTEST_GUILESS_MAIN(UsbIdentityTest)
#include "tst_usbidentity.moc"
