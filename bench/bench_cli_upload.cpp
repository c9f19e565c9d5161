// bench-cli-upload [RECORDS]: qumo-upload against the simulated bootloader on
// pseudo-terminals. Per-record time of one upload beside the wire's floor
// (the record's bytes and its reply's at 38400 8N1, plus the device's
// turnaround) and beside the window's per-record time (bench-upload, run as a
// child in the same run); then 4 and 8 ports at once; then the CPU that
// qumo-upload takes while it waits for a slow device.
#include "BenchSupport.h"
#include "PtyDevice.h"
#include "SampleFirmware.h"
#include "SimulatedBootloader.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int WireBaud = 38400;
constexpr int BitsPerByte = 10; // 8N1: start, eight data bits, stop
constexpr int ReplyBytes = 3;   // "OK\r"
constexpr int FirstPort = 21;
constexpr int SingleRuns = 3;
constexpr int SlowDeviceMs = 3000;

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

int fail(const QString& why)
{
    QTextStream(stderr) << "bench-cli-upload: " << why << "\n";
    return 1;
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// The simulator takes --wire-baud once the strict device has landed.
bool simulatorHasWireTiming()
{
    QProcess help;
    help.start(QStringLiteral(QUMO_BOOTLOADER), {"--help"});
    help.waitForFinished();
    return help.readAllStandardOutput().contains("--wire-baud");
}

struct PortTiming {
    double perRecordMs = 0;
    bool ok = false;
};

// One qumo-upload to `count` simulated devices at once; per port the time
// of the records over their number.
std::vector<PortTiming> uploadTo(int count, const QString& file, const QString& dir, const QStringList& simulatorOptions,
                                 double* cpuPercent)
{
    std::vector<std::unique_ptr<SimulatedBootloader>> devices;
    QStringList arguments{"--json", "-y", file};
    for (int i = 0; i < count; ++i) {
        const int port = FirstPort + i;
        devices.push_back(std::make_unique<SimulatedBootloader>(
            port, QStringLiteral("%1/image%2.bin").arg(dir).arg(port), simulatorOptions));
        if (!devices.back()->ready())
            return {};
        arguments << "-p" << QString::number(port);
    }
    const bench::ChildRun run = bench::run(QStringLiteral(QUMO_UPLOAD), arguments);
    if (cpuPercent)
        *cpuPercent = 100 * run.cpuMs / run.wallMs;
    std::vector<PortTiming> timings;
    for (const QByteArray& line : run.output.split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value("event").toString() != "done")
            continue;
        timings.push_back({1000 * event.value("recordSeconds").toDouble() / event.value("records").toInt(),
                           event.value("records").toInt() == event.value("total").toInt()});
    }
    return timings;
}

double meanOf(const std::vector<PortTiming>& timings)
{
    double sum = 0;
    for (const PortTiming& timing : timings)
        sum += timing.perRecordMs;
    return timings.empty() ? 0 : sum / double(timings.size());
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int records = argc > 1 ? std::max(3, QString::fromLocal8Bit(argv[1]).toInt()) : 200;
    TemporaryPortsFolder ports;
    QTemporaryDir dir;
    SampleFirmwareOptions options;
    options.dataBytes = qint64(records - 1) * options.bytesPerRecord; // and the end-of-file record
    const QString file = dir.filePath(QStringLiteral("firmware.hex"));
    QFile firmware(file);
    const QByteArray text = MakeSampleFirmware(options);
    if (!firmware.open(QIODevice::WriteOnly) || firmware.write(text) != text.size())
        return fail(QStringLiteral("cannot write ") + file);
    firmware.close();

    const bool wire = simulatorHasWireTiming();
    const QStringList simulatorOptions = wire ? QStringList{"--wire-baud", QString::number(WireBaud)} : QStringList();
    // The floor: every byte of every record and of its reply on the wire;
    // the simulated device adds no turnaround of its own.
    const QByteArrayList lines = text.split('\n');
    qint64 recordBytes = 0;
    for (qsizetype i = 0; i + 2 < lines.size(); ++i)
        recordBytes += lines[i].trimmed().size() / 2;
    const double floorMs = 1000.0 * BitsPerByte * (double(recordBytes) / records + ReplyBytes) / WireBaud;

    QList<double> singles;
    double cpuPercent = 0;
    for (int run = 0; run < SingleRuns; ++run) {
        const std::vector<PortTiming> timing = uploadTo(1, file, dir.path(), simulatorOptions, &cpuPercent);
        if (timing.size() != 1 || !timing.front().ok)
            return fail(QStringLiteral("a single upload failed"));
        singles.append(timing.front().perRecordMs);
    }
    const double single = bench::median(singles);

    const bench::ChildRun window = bench::run(bench::sibling(QStringLiteral("bench-upload")), {QString::number(records)});
    const double windowMs = QRegularExpression(QStringLiteral("per record\\s+([0-9.]+) ms"))
                                .match(QString::fromLatin1(window.output)).captured(1).toDouble();
    if (!window.ok || windowMs <= 0)
        return fail(QStringLiteral("bench-upload gave no per-record time"));

    out() << "qumo-upload, " << records << " records of " << options.bytesPerRecord << " data bytes ("
          << fixed(double(recordBytes) / records, 1) << " bytes a record, " << ReplyBytes << " a reply), --poll-ms 1\n"
          << "device: qumo-bootloader "
          << (wire ? QStringLiteral("--wire-baud %1").arg(WireBaud)
                   : QStringLiteral("without --wire-baud (not in this build): the pseudo-terminal's own speed"))
          << "\n"
          << "                         ms a record   ratio\n"
          << "wire floor at 38400 8N1  " << fixed(floorMs, 3).rightJustified(11) << "    1.00\n"
          << "qumo-upload, 1 port      " << fixed(single, 3).rightJustified(11) << "  " << fixed(single / floorMs, 2).rightJustified(6)
          << "  (median of " << SingleRuns << " runs: " << fixed(singles[0], 3) << ", " << fixed(singles[1], 3) << ", "
          << fixed(singles[2], 3) << "; " << fixed(cpuPercent, 1) << " % CPU in the last)\n"
          << "window (bench-upload)    " << fixed(windowMs, 3).rightJustified(11) << "  " << fixed(windowMs / floorMs, 2).rightJustified(6)
          << "  (qumo-upload is " << fixed(windowMs / single, 1) << " times faster)\n\n";

    out() << "ports at once   ms a record per port (mean, slowest)   ratio to 1 port\n";
    for (int count : {1, 4, 8}) {
        const std::vector<PortTiming> timings = uploadTo(count, file, dir.path(), simulatorOptions, nullptr);
        if (int(timings.size()) != count
            || !std::all_of(timings.begin(), timings.end(), [](const PortTiming& timing) { return timing.ok; }))
            return fail(QStringLiteral("an upload to %1 ports failed").arg(count));
        const double slowest = std::max_element(timings.begin(), timings.end(), [](auto& a, auto& b) {
                                   return a.perRecordMs < b.perRecordMs;
                               })->perRecordMs;
        out() << QString::number(count).rightJustified(13) << "   " << fixed(meanOf(timings), 3).rightJustified(8)
              << ", " << fixed(slowest, 3).rightJustified(8) << "                   "
              << fixed(meanOf(timings) / single, 2) << "\n";
    }

    out() << "\nwaiting for a slow device (qumo-bootloader --delay " << SlowDeviceMs << ", qumo-upload --info)\n";
    for (const QString& poll : {QStringLiteral("1"), QStringLiteral("10")}) {
        SimulatedBootloader slow(FirstPort, dir.filePath(QStringLiteral("slow.bin")), {"--delay", QString::number(SlowDeviceMs)});
        if (!slow.ready())
            return fail(QStringLiteral("the slow device did not start"));
        const bench::ChildRun info = bench::run(QStringLiteral(QUMO_UPLOAD), {"--info", "--poll-ms", poll, "-p", QString::number(FirstPort)});
        if (!info.ok)
            return fail(QStringLiteral("--info on the slow device failed"));
        out() << "--poll-ms " << poll.leftJustified(3) << "  " << fixed(info.cpuMs, 1) << " ms CPU in " << fixed(info.wallMs / 1000, 2)
              << " s: " << fixed(100 * info.cpuMs / info.wallMs, 2) << " % of one core\n";
    }
    return 0;
}
