// The driver and qumo-upload on the kernel's own serial drivers: a guest of
// QEMU runs them on an 8250 UART (ISA and PCI) and on ftdi_sio behind an
// emulated FTDI adapter, with the simulated bootloader on the host end of
// each wire. What a pseudo-terminal cannot show: rates and modem lines as a
// real driver keeps them, and an adapter pulled out mid-upload.
#include "FirmwareFixture.h"
#include "LabMachine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Bounds a whole upload in the guest, and also the wait for the device to hang partway through
// one.
constexpr int UploadTimeoutMs = 120000;

// The simulated bootloader on the host end of one wire.
class HostDevice {
public:
    // Returns after the device has printed "serving" or ten seconds have passed, so that an upload
    // started next finds it listening on the wire.
    HostDevice(const QString& hostEnd, const QString& imagePath, const QStringList& options)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(QUMO_BOOTLOADER),
                      QStringList{"--line", hostEnd, "--image", imagePath, "--verbose"} + options);
        process.waitForStarted();
        waitFor(QStringLiteral("serving"), 10000);
    }
    // Stops the device before the next data row opens the same wire with a new one.
    ~HostDevice()
    {
        process.terminate();
        process.waitForFinished(5000);
    }

    // Searches everything printed since the start, so text that came before the call counts at
    // once. Reading in slices of 100 ms keeps the timeout check frequent.
    bool waitFor(const QString& text, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!output.contains(text)) {
            if (clock.elapsed() > timeoutMs)
                return false;
            process.waitForReadyRead(100);
            output += QString::fromUtf8(process.readAll());
        }
        return true;
    }
    // Adds what is already buffered and does not wait for more.
    QString said()
    {
        output += QString::fromUtf8(process.readAll());
        return output;
    }

private:
    QProcess process;
    QString output;
};

// USB is matched by prefix because its number may change after a re-plug; a name that is neither
// USB nor ttyS1 counts as the PCI port.
QString wireOf(const QString& device)
{
    if (device.startsWith(QStringLiteral("/dev/ttyUSB")))
        return QStringLiteral("usb");
    return device == QStringLiteral("/dev/ttyS1") ? QStringLiteral("isa") : QStringLiteral("pci");
}

} // namespace

class HardwareLabTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void wholeUpload_data();
    void wholeUpload();
    void settingsAsTheDriverHoldsThem_data();
    void settingsAsTheDriverHoldsThem();
    void rateTheHardwareCannotTake_data();
    void rateTheHardwareCannotTake();
    void secondOpenIsBusy_data();
    void secondOpenIsBusy();
    void driverClosesALostPort_data();
    void driverClosesALostPort();
    void adapterPulledMidUpload_data();
    void adapterPulledMidUpload();
    void stationSeesTheAdapterComeAndGo();

private:
    void devicesData();
    // The adapter's node now: a re-plug may give it another number.
    QString usbNode();
    QString nodeNow(const QString& device) { return wireOf(device) == QStringLiteral("usb") ? usbNode() : device; }
    // Pulls the adapter out and returns when QEMU says it is gone.
    void unplug();
    // Plugs it in again; replug() also waits for its node, which asks the
    // guest's shell and so must not run while a command does.
    void plugIn();
    void replug();

    // Declared before the machine and so destroyed after it: the folder with the QMP socket and
    // the initramfs outlives QEMU.
    QTemporaryDir work;
    LabMachine lab;
    QString firmwareFile;
    // The number in the adapter's current QEMU id. It starts at 1 to match the "usb1" that
    // LabMachine::boot() puts on the command line.
    int usbPlugs = 1;
};

void HardwareLabTest::initTestCase()
{
    QVERIFY(work.isValid());
    // The 40 has to agree with "record 3 of 40" in adapterPulledMidUpload_data(). The guest
    // commands read this file as /lab/lab.hex.
    firmwareFile = writeFirmwareFile(work, QStringLiteral("lab.hex"), 40);
    QProcess prepare;
    // Only the error stream is forwarded, because the script's standard output is read below as
    // the path of the lab folder.
    prepare.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    prepare.start(QStringLiteral("bash"), {QStringLiteral(QUMO_HWLAB_SCRIPT), QStringLiteral("prepare")});
    QVERIFY(prepare.waitForFinished(600000));
    QCOMPARE(prepare.exitCode(), 0);
    const QString labFolder = QString::fromUtf8(prepare.readAllStandardOutput()).trimmed();

    const QString initramfs = work.filePath(QStringLiteral("initramfs.cpio"));
    QProcess build;
    build.setProcessChannelMode(QProcess::ForwardedChannels);
    build.start(QStringLiteral("bash"), {QStringLiteral(QUMO_HWLAB_SCRIPT), QStringLiteral("initramfs"), initramfs,
                                         QStringLiteral(QUMO_UPLOAD), QStringLiteral(QUMO_HWLAB_PROBE),
                                         QStringLiteral("--"), firmwareFile});
    QVERIFY(build.waitForFinished(120000));
    QCOMPARE(build.exitCode(), 0);

    QString error;
    QVERIFY2(lab.boot(labFolder + QStringLiteral("/vmlinuz"), initramfs, work.path(), &error), qPrintable(error));
    // ls fails when even one node is missing, so a driver that did not bind stops the run here and
    // not in some later test.
    const GuestResult nodes = lab.run(QStringLiteral("ls /dev/ttyS1 /dev/ttyS2 /dev/ttyUSB0"));
    QVERIFY2(nodes.status == 0, qPrintable(nodes.output));
}

void HardwareLabTest::cleanupTestCase()
{
    lab.powerOff();
}

void HardwareLabTest::devicesData()
{
    // These are the names at boot; tests that fetch this column pass it through nodeNow() first.
    QTest::addColumn<QString>("device");
    QTest::newRow("8250 on ISA") << QStringLiteral("/dev/ttyS1");
    QTest::newRow("8250 on PCI") << QStringLiteral("/dev/ttyS2");
    QTest::newRow("ftdi_sio on USB") << QStringLiteral("/dev/ttyUSB0");
}

QString HardwareLabTest::usbNode()
{
    // Without an adapter the pattern matches nothing, ls prints only to the discarded error
    // stream, and the result is an empty string, which replug() relies on. With several nodes the
    // first one listed is returned.
    const GuestResult nodes = lab.run(QStringLiteral("ls /dev/ttyUSB* 2>/dev/null"));
    return nodes.output.trimmed().section(QLatin1Char('\n'), 0, 0);
}

// A failed check in this helper, as in replug(), marks the test as failed but returns only from
// the helper; the calling test goes on.
void HardwareLabTest::unplug()
{
    QString error;
    QVERIFY2(lab.qmp(QStringLiteral(R"({"execute":"device_del","arguments":{"id":"usb%1"}})").arg(usbPlugs).toUtf8(), &error),
             qPrintable(error));
    // The answer to device_del means only that the request was accepted; the event tells that the
    // device is really gone.
    QVERIFY(lab.waitForEvent("DEVICE_DELETED", 10000));
}

void HardwareLabTest::plugIn()
{
    ++usbPlugs;
    QString error;
    const QByteArray add = QStringLiteral(R"({"execute":"device_add","arguments":{"driver":"usb-serial","chardev":"usb","id":"usb%1"}})")
                               .arg(usbPlugs).toUtf8();
    QVERIFY2(lab.qmp(add, &error), qPrintable(error));
}

void HardwareLabTest::replug()
{
    plugIn();
    QElapsedTimer enumerating;
    enumerating.start();
    while (usbNode().isEmpty()) {
        QVERIFY2(enumerating.elapsed() < 60000, "the re-plugged adapter got no node");
        QTest::qWait(200);
    }
}

void HardwareLabTest::wholeUpload_data()
{
    devicesData();
}

void HardwareLabTest::wholeUpload()
{
    QFETCH(QString, device);
    device = nodeNow(device);
    // One image for each wire, such as image-usb.bin, so that a row cannot pass on the file
    // another row wrote.
    const QString image = work.filePath(QStringLiteral("image-%1.bin").arg(wireOf(device)));
    HostDevice bootloader(lab.hostEnd(wireOf(device)), image, {});

    const GuestResult upload = lab.run(QStringLiteral("qumo-upload -y -p %1 /lab/lab.hex").arg(device), UploadTimeoutMs);
    QVERIFY2(upload.status == 0, qPrintable(upload.output));
    // The upload's exit status and the device's report come from separate processes, so the report
    // gets time of its own to arrive before the image is read.
    QVERIFY2(bootloader.waitFor(QStringLiteral("image complete"), 10000), qPrintable(bootloader.said()));
    QFile written(image);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), expectedImage(firmwareFile));
}

void HardwareLabTest::settingsAsTheDriverHoldsThem_data()
{
    devicesData();
}

void HardwareLabTest::settingsAsTheDriverHoldsThem()
{
    QFETCH(QString, device);
    device = nodeNow(device);
    const GuestResult probe = lab.run(QStringLiteral("qumo-hwlab-probe settings %1").arg(device));
    QVERIFY2(probe.status == 0 && probe.output.contains(QStringLiteral("open=ok")), qPrintable(probe.output));
    // 38400 8N1, raw, no flow control of either kind, DTR and RTS low.
    const QStringList wanted = {"ospeed=38400", "ispeed=38400", "bits=8", "parity=none", "stop=1", "crtscts=0",
                                "ixon=0", "ixoff=0", "icanon=0", "echo=0", "isig=0", "icrnl=0", "opost=0",
                                "clocal=1", "cread=1", "dtr=0", "rts=0"};
    // Split into whole words, because a plain search for "ospeed=38400" would also accept
    // "ospeed=384000".
    const QStringList held = probe.output.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString& setting : wanted)
        QVERIFY2(held.contains(setting), qPrintable(setting + QStringLiteral(" not in: ") + probe.output));
}

void HardwareLabTest::rateTheHardwareCannotTake_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("taken");
    // The 8250's clock makes at most 115200 bit/s; it keeps its old rate
    // when asked for more, and says nothing. ftdi_sio makes these.
    QTest::newRow("8250 on ISA, 256000") << QStringLiteral("/dev/ttyS1") << 256000 << false;
    QTest::newRow("8250 on PCI, 128000") << QStringLiteral("/dev/ttyS2") << 128000 << false;
    // The boundary: exactly the highest rate the 8250 can make must still be accepted.
    QTest::newRow("8250 on ISA, 115200") << QStringLiteral("/dev/ttyS1") << 115200 << true;
    QTest::newRow("ftdi_sio, 256000") << QStringLiteral("/dev/ttyUSB0") << 256000 << true;
}

void HardwareLabTest::rateTheHardwareCannotTake()
{
    QFETCH(QString, device);
    QFETCH(int, rate);
    QFETCH(bool, taken);
    device = nodeNow(device);
    const GuestResult probe = lab.run(QStringLiteral("qumo-hwlab-probe settings %1 %2").arg(device).arg(rate));
    if (taken) {
        // One arg() fills both places, so 256000 looks for "ospeed=256000 ispeed=256000": the rate
        // must hold in both directions.
        QVERIFY2(probe.output.contains(QStringLiteral("ospeed=%1 ispeed=%1").arg(rate)), qPrintable(probe.output));
        return;
    }
    QVERIFY2(probe.output.contains(QStringLiteral("open=refused kind=UnsupportedSettings")), qPrintable(probe.output));

    const QString image = work.filePath(QStringLiteral("never.bin"));
    // The device listens although no upload should reach it, so that a stray query would draw an
    // answer and show up in its verbose output.
    HostDevice bootloader(lab.hostEnd(wireOf(device)), image, {});
    const GuestResult upload =
        lab.run(QStringLiteral("qumo-upload -y --baud %1 -p %2 /lab/lab.hex").arg(rate).arg(device), UploadTimeoutMs);
    // The refusal must also reach the user of the upload tool: exit status 1, the port's name and
    // the rate that was asked for.
    QCOMPARE(upload.status, 1);
    QVERIFY2(upload.output.contains(QStringLiteral("%1 refused the line settings").arg(device)), qPrintable(upload.output));
    QVERIFY2(upload.output.contains(QStringLiteral("cannot run at %1 bit/s").arg(rate)), qPrintable(upload.output));
    // Nothing went out at the wrong rate: the device never had a word to answer.
    QVERIFY2(!bootloader.said().contains(QStringLiteral("sent ")), qPrintable(bootloader.said()));
}

void HardwareLabTest::secondOpenIsBusy_data()
{
    devicesData();
}

void HardwareLabTest::secondOpenIsBusy()
{
    QFETCH(QString, device);
    device = nodeNow(device);
    const GuestResult probe = lab.run(QStringLiteral("qumo-hwlab-probe busy %1").arg(device));
    QVERIFY2(probe.output.contains(QStringLiteral("second=refused kind=Busy")), qPrintable(probe.output));
    QVERIFY2(probe.output.contains(QStringLiteral("other-user=EBUSY")), qPrintable(probe.output));
}

void HardwareLabTest::driverClosesALostPort_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("noticed");
    // Polled every millisecond, the driver finds the hang-up itself and
    // raises OnPortLost; writing without a pause and polling seldom, a
    // write finds it, and its caller learns from the write's result.
    QTest::newRow("polling") << QStringLiteral("lost") << QStringLiteral("reported=1 write-failed=0");
    QTest::newRow("writing") << QStringLiteral("write-lost") << QStringLiteral("reported=0 write-failed=1");
}

void HardwareLabTest::driverClosesALostPort()
{
    QFETCH(QString, action);
    QFETCH(QString, noticed);
    // Only the USB adapter can be pulled out, so the rows name an action and not a device.
    const QString device = usbNode();
    lab.start(QStringLiteral("qumo-hwlab-probe %1 %2").arg(action, device));
    // The pull has to hit a port that is already open; without this wait the probe might fail at
    // opening instead.
    QVERIFY(lab.waitForOutput(QStringLiteral("probe: open"), 10000));
    unplug();
    // Must come before replug(), whose guest commands clear the pending output and would take the
    // probe's report with it.
    const GuestResult probe = lab.finish(30000);
    // Plugged in again before the checks, since a failed check returns at once and would leave
    // later rows without an adapter.
    replug();
    QVERIFY2(probe.finished && probe.status == 0, qPrintable(probe.output));
    QVERIFY2(probe.output.contains(noticed), qPrintable(probe.output));
    QVERIFY2(probe.output.contains(QStringLiteral("open=0 polling=0 kind=DeviceGone")), qPrintable(probe.output));
}

void HardwareLabTest::adapterPulledMidUpload_data()
{
    QTest::addColumn<int>("recordsTaken");
    QTest::addColumn<int>("pollMs"); // 0: qumo-upload sleeps on the port, as by default
    QTest::addColumn<QString>("failure");
    // Waiting for a reply: the device took three records and hangs; the
    // driver's poll finds the adapter gone, or the hang-up wakes the run
    // that sleeps on the port. Between polls: the device never answers, and
    // the driver's own polls come too seldom to find out, so the read that
    // qumo-upload makes before the next copy of the version query meets the
    // vanished adapter.
    QTest::newRow("while waiting for a reply") << 3 << 1 << QStringLiteral("the device went away at record 3 of 40");
    QTest::newRow("while sleeping for a reply") << 3 << 0 << QStringLiteral("the device went away at record 3 of 40");
    QTest::newRow("between polls") << 0 << 60000 << QStringLiteral("the device went away at the version query");
}

void HardwareLabTest::adapterPulledMidUpload()
{
    QFETCH(int, recordsTaken);
    QFETCH(int, pollMs);
    QFETCH(QString, failure);
    const QString device = usbNode();
    const QStringList deviceOptions = recordsTaken > 0 ? QStringList{"--hang-after", QString::number(recordsTaken)}
                                                       : QStringList{"--drop", "1"};
    HostDevice bootloader(lab.hostEnd(QStringLiteral("usb")), work.filePath(QStringLiteral("pulled.bin")), deviceOptions);
    const QString polling = pollMs > 0 ? QStringLiteral("--poll-ms %1 ").arg(pollMs) : QString();
    lab.start(QStringLiteral("qumo-upload -y %1-p %2 /lab/lab.hex").arg(polling, device));
    if (recordsTaken > 0) {
        QVERIFY2(bootloader.waitFor(QStringLiteral("hanging after %1 records").arg(recordsTaken), UploadTimeoutMs),
                 qPrintable(bootloader.said() + lab.finish(1000).output));
        QTest::qWait(300);
    } else {
        // A few copies of the version query go out meanwhile.
        QVERIFY2(!lab.waitForOutput(QStringLiteral("LAB status"), 1500), qPrintable(lab.finish(1000).output));
    }
    unplug();
    QElapsedTimer sincePulled;
    sincePulled.start();
    const GuestResult upload = lab.finish(30000);
    const qint64 tookMs = sincePulled.elapsed();
    replug();
    QVERIFY2(upload.finished, qPrintable(upload.output));
    QCOMPARE(upload.status, 1);
    QVERIFY2(tookMs < 1000, qPrintable(QStringLiteral("%1 ms after the unplug: %2").arg(tookMs).arg(upload.output)));
    QVERIFY2(upload.output.contains(failure), qPrintable(upload.output));
    QVERIFY2(upload.output.contains(QStringLiteral("%1 is gone, the adapter was unplugged").arg(device)),
             qPrintable(upload.output));
    QVERIFY2(!upload.output.contains(QStringLiteral(" done ")), qPrintable(upload.output));

    // The re-plugged adapter is found again and listed.
    const GuestResult listing = lab.run(QStringLiteral("qumo-upload --list-ports"));
    QVERIFY2(listing.output.contains(usbNode()), qPrintable(listing.output));
}

void HardwareLabTest::stationSeesTheAdapterComeAndGo()
{
    // The kernel's ftdi_sio tells the adapter's USB identity, which the
    // station watches: plugged in three times, a board answering each time.
    const GuestResult listing = lab.run(QStringLiteral("qumo-upload --list-ports --json"));
    QVERIFY2(listing.output.contains(QStringLiteral("\"usb\":\"0403:6001\"")), qPrintable(listing.output));
    HostDevice bootloader(lab.hostEnd(QStringLiteral("usb")), work.filePath(QStringLiteral("station.bin")), {});
    lab.start(QStringLiteral("qumo-upload --station --json --count 3 --log /lab/station.jsonl -p usb:0403:6001 /lab/lab.hex"));
    for (int board = 1; board <= 3; ++board) {
        // Qt Test evaluates the message even when the check holds: it must
        // not read the station's output away.
        if (!lab.waitForOutput(QStringLiteral("\"board\":%1,").arg(board), UploadTimeoutMs))
            QFAIL(qPrintable(bootloader.said() + lab.finish(1000).output));
        if (board == 3)
            break;
        // The board stays a while, answering, and is not flashed again.
        QTest::qWait(3000);
        unplug();
        plugIn();
    }
    const GuestResult station = lab.finish(30000);
    QVERIFY2(station.finished && station.status == 0, qPrintable(station.output));
    QCOMPARE(int(station.output.count(QStringLiteral("\"event\":\"board\""))), 3);
    QCOMPARE(int(station.output.count(QStringLiteral("\"result\":\"passed\""))), 3);
    QTRY_COMPARE_WITH_TIMEOUT(int(bootloader.said().count(QStringLiteral("image complete"))), 3, 5000);
    const GuestResult records = lab.run(QStringLiteral("cat /lab/station.jsonl"));
    QCOMPARE(int(records.output.count(QStringLiteral("\"usb\":\"0403:6001\""))), 3);
    QFile written(work.filePath(QStringLiteral("station.bin")));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), expectedImage(firmwareFile));
}

// Processes, timers and qWait() need only a core application, so the test runs without a display.
QTEST_GUILESS_MAIN(HardwareLabTest)
#include "tst_hwlab.moc"
