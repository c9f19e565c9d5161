// The USB identity in the device instance IDs that Windows gives serial
// ports, over strings as Windows and the adapters' drivers write them.
#include "ports/UsbHardwareId.h"

#include <QTest>

// Feeds Windows device instance IDs to the UsbHardwareId functions and checks the vendor and
// product pair, serial number and interface number that come out. Qt Test runs each function
// ending in _data first, then calls its partner once for every row of that table. One pair covers
// parse() on a single ID. The other covers identityOf() on a port's ID followed by those of its
// ancestors, where a serial number missing from the port's own ID may be found further up. The
// cases share no state.
class TestUsbHardwareId : public QObject {
    Q_OBJECT

private slots:
    void parsesOneId_data();
    void parsesOneId();
    void takesTheSerialNumberFromTheChain_data();
    void takesTheSerialNumberFromTheChain();
};

void TestUsbHardwareId::parsesOneId_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("usb"); // empty: no USB identity
    QTest::addColumn<QString>("serialNumber");
    // An ID without an MI_ part gives -1, because 0 is a real interface: MI_00 gives 0 and MI_02
    // gives 2.
    QTest::addColumn<int>("interfaceNumber");

    QTest::newRow("FT232R on usbser") << R"(USB\VID_0403&PID_6001\A1B2C3)" << "0403:6001" << "A1B2C3" << -1;
    QTest::newRow("FTDI's bus, channel letter dropped")
        << R"(FTDIBUS\VID_0403+PID_6001+A1B2C3A\0000)" << "0403:6001" << "A1B2C3" << -1;
    // The letter that goes is the last of the third field, whichever channel it names: FT4XKQ2MB
    // becomes FT4XKQ2M. The channel does not count as an interface number, which stays -1.
    QTest::newRow("FT2232H, its second channel")
        << R"(FTDIBUS\VID_0403+PID_6010+FT4XKQ2MB\0000)" << "0403:6010" << "FT4XKQ2M" << -1;
    // Ampersands in the field mark an ID that Windows made up for a device without a serial
    // number, so nothing of 6&2C1A9E0D&0&3 may be reported as one.
    QTest::newRow("FTDI's bus without a serial number")
        << R"(FTDIBUS\VID_0403+PID_6001+6&2C1A9E0D&0&3\0000)" << "0403:6001" << "" << -1;
    QTest::newRow("CP2102 with a short serial") << R"(USB\VID_10C4&PID_EA60\0001)" << "10c4:ea60" << "0001" << -1;
    QTest::newRow("CH340 without a serial: the ID is made up")
        << R"(USB\VID_1A86&PID_7523\5&1A2B3C4D&0&2)" << "1a86:7523" << "" << -1;
    QTest::newRow("Arduino Uno, CDC on its own")
        << R"(USB\VID_2341&PID_0043\75735323130351F0E1A1)" << "2341:0043" << "75735323130351F0E1A1" << -1;
    QTest::newRow("composite function: the parent's ID, not a serial")
        << R"(USB\VID_2341&PID_8036&MI_00\6&3A4B5C6D&0&0000)" << "2341:8036" << "" << 0;
    QTest::newRow("composite, second interface, lower case")
        << R"(usb\vid_2e8a&pid_000a&mi_02\7&1f2e3d4c&0&0002)" << "2e8a:000a" << "" << 2;
    QTest::newRow("hardware ID with a revision, no instance")
        << R"(USB\VID_0403&PID_6001&REV_0600)" << "0403:6001" << "" << -1;
    QTest::newRow("on-board UART") << R"(ACPI\PNP0501\1)" << "" << "" << -1;
    QTest::newRow("Bluetooth's VID is no USB vendor")
        << R"(BTHENUM\{00001101-0000-1000-8000-00805F9B34FB}_VID&0001000F_PID&1200\7&2A6E0B7C&0&000000000000_00000000)"
        << "" << "" << -1;
    QTest::newRow("no product number") << R"(USB\VID_0403\A1B2C3)" << "" << "" << -1;
    QTest::newRow("vendor number not hex") << R"(USB\VID_04G3&PID_6001\A1B2C3)" << "" << "" << -1;
    // 0x12 has the right length of four, and Qt's base 16 conversion accepts such a prefix, so
    // checking the length and converting would not be enough to turn it down.
    QTest::newRow("vendor number with a prefix") << R"(USB\VID_0x12&PID_6001\A1B2C3)" << "" << "" << -1;
    QTest::newRow("vendor number too long") << R"(USB\VID_04030&PID_6001\A1B2C3)" << "" << "" << -1;
    QTest::newRow("root hub") << R"(USB\ROOT_HUB30\4&1C2D3E4F&0&0)" << "" << "" << -1;
    QTest::newRow("empty") << "" << "" << "" << -1;
}

void TestUsbHardwareId::parsesOneId()
{
    QFETCH(QString, id);
    QFETCH(QString, usb);
    QFETCH(QString, serialNumber);
    QFETCH(int, interfaceNumber);

    const UsbHardwareId::Identity identity = UsbHardwareId::parse(id);
    QCOMPARE(identity.usb, !usb.isEmpty());
    QCOMPARE(UsbHardwareId::vendorProduct(identity), usb);
    QCOMPARE(identity.serialNumber, serialNumber);
    QCOMPARE(identity.interfaceNumber, interfaceNumber);
}

void TestUsbHardwareId::takesTheSerialNumberFromTheChain_data()
{
    QTest::addColumn<QStringList>("chain");
    QTest::addColumn<QString>("usb");
    QTest::addColumn<QString>("serialNumber");
    QTest::addColumn<int>("interfaceNumber");

    QTest::newRow("FTDI's bus under its USB device")
        << QStringList{R"(FTDIBUS\VID_0403+PID_6001+A1B2C3A\0000)", R"(USB\VID_0403&PID_6001\A1B2C3)",
                       R"(USB\ROOT_HUB30\4&1C2D3E4F&0&0)"}
        << "0403:6001" << "A1B2C3" << -1;
    // The port's own ID gives interface 0 but no serial number. The next ID has the same vendor
    // and product, 2e8a:000a, so its serial number is taken while the interface number stays.
    QTest::newRow("composite function under its device")
        << QStringList{R"(USB\VID_2E8A&PID_000A&MI_00\7&1F2E3D4C&0&0000)", R"(USB\VID_2E8A&PID_000A\E660583883724A32)",
                       R"(USB\ROOT_HUB30\4&1C2D3E4F&0&0)"}
        << "2e8a:000a" << "E660583883724A32" << 0;
    // The parent is 05e3:0610 and the port 1a86:7523. With the pairs differing, HUB00001 must not
    // be borrowed and the serial number stays empty.
    QTest::newRow("a hub's serial is not the adapter's")
        << QStringList{R"(USB\VID_1A86&PID_7523\5&1A2B3C4D&0&2)", R"(USB\VID_05E3&PID_0610\HUB00001)"}
        << "1a86:7523" << "" << -1;
    QTest::newRow("a serial of its own is kept")
        << QStringList{R"(USB\VID_10C4&PID_EA60\0001)", R"(USB\ROOT_HUB30\4&1C2D3E4F&0&0)"} << "10c4:ea60" << "0001"
        << -1;
    QTest::newRow("on-board UART under ACPI") << QStringList{R"(ACPI\PNP0501\1)", R"(ACPI\PNP0A08\0)"} << ""
                                             << "" << -1;
    QTest::newRow("no chain") << QStringList{} << "" << "" << -1;
}

void TestUsbHardwareId::takesTheSerialNumberFromTheChain()
{
    QFETCH(QStringList, chain);
    QFETCH(QString, usb);
    QFETCH(QString, serialNumber);
    QFETCH(int, interfaceNumber);

    const UsbHardwareId::Identity identity = UsbHardwareId::identityOf(chain);
    QCOMPARE(UsbHardwareId::vendorProduct(identity), usb);
    QCOMPARE(identity.serialNumber, serialNumber);
    QCOMPARE(identity.interfaceNumber, interfaceNumber);
}

QTEST_APPLESS_MAIN(TestUsbHardwareId)
#include "tst_usbhardwareid.moc"
