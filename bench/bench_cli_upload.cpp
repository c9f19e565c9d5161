// bench-cli-upload [RECORDS]: qumo-upload against the simulated bootloader on
// pseudo-terminals. Per-record time of one upload beside the wire's floor
// (the record's bytes and its reply's at 38400 8N1, plus the device's
// turnaround) and beside the window's per-record time (bench-upload, run as a
// child in the same run); the same at a longer polling period, to show the
// polling grid; then 1, 4 and 8 ports at once; then the CPU that qumo-upload
// takes while it waits for a slow device. Every upload figure is a median.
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
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int WireBaud = 38400;
constexpr int BitsPerByte = 10; // 8N1: start, eight data bits, stop
constexpr int ReplyBytes = 3;   // "OK\r"
constexpr int FirstPort = 21;
constexpr int Runs = 5;
constexpr int SlowDeviceMs = 3000;
// A longer polling period than the default 1 ms, to see what the period adds.
constexpr int CoarsePollMs = 2;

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

struct PortTiming {
    double perRecordMs = 0;
    bool ok = false;
};

// One qumo-upload at a polling period of pollMs to `count` simulated devices
// at once; per port the time of the records over their number.
std::vector<PortTiming> uploadTo(int count, int pollMs, const QString& file, const QString& dir, double* cpuPercent)
{
    std::vector<std::unique_ptr<SimulatedBootloader>> devices;
    QStringList arguments{"--json", "-y", "--poll-ms", QString::number(pollMs), file};
    for (int i = 0; i < count; ++i) {
        const int port = FirstPort + i;
        devices.push_back(std::make_unique<SimulatedBootloader>(
            port, QStringLiteral("%1/image%2.bin").arg(dir).arg(port),
            QStringList{"--wire-baud", QString::number(WireBaud)}));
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

// Per run, in run order: the mean of the ports' times a record and the
// slowest port's.
struct Series {
    QList<double> means;
    QList<double> slowest;
    double cpuPercent = 0; // of qumo-upload in the last run
};

// Runs `Runs` uploads to `count` ports; empty when one failed.
Series uploadsTo(int count, int pollMs, const QString& file, const QString& dir)
{
    Series series;
    for (int run = 0; run < Runs; ++run) {
        const std::vector<PortTiming> timings = uploadTo(count, pollMs, file, dir, &series.cpuPercent);
        if (int(timings.size()) != count
            || !std::all_of(timings.begin(), timings.end(), [](const PortTiming& timing) { return timing.ok; }))
            return {};
        series.means.append(meanOf(timings));
        series.slowest.append(std::max_element(timings.begin(), timings.end(), [](auto& a, auto& b) {
                                  return a.perRecordMs < b.perRecordMs;
                              })->perRecordMs);
    }
    return series;
}

QString listed(const QList<double>& values)
{
    QStringList texts;
    for (double value : values)
        texts.append(fixed(value, 3));
    return texts.join(QStringLiteral(", "));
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
    const QByteArray text = makeSampleFirmware(options);
    if (!firmware.open(QIODevice::WriteOnly) || firmware.write(text) != text.size())
        return fail(QStringLiteral("cannot write ") + file);
    firmware.close();

    // The floor: every byte of every record and of its reply on the wire;
    // the simulated device adds no turnaround of its own.
    const QByteArrayList lines = text.split('\n');
    qint64 recordBytes = 0;
    for (qsizetype i = 0; i + 2 < lines.size(); ++i)
        recordBytes += lines[i].trimmed().size() / 2;
    const double floorMs = 1000.0 * BitsPerByte * (double(recordBytes) / records + ReplyBytes) / WireBaud;
    // A record goes out on a polling tick and its reply is seen on a later
    // one: the model of a record's cost is the floor rounded up to whole
    // polling periods (ticks that come early or late move it a little).
    const auto gridMs = [floorMs](int pollMs) { return std::ceil(floorMs / pollMs) * pollMs; };

    const Series single = uploadsTo(1, 1, file, dir.path());
    const Series coarse = uploadsTo(1, CoarsePollMs, file, dir.path());
    if (single.means.isEmpty() || coarse.means.isEmpty())
        return fail(QStringLiteral("a single upload failed"));
    const double singleMs = bench::median(single.means);
    const double coarseMs = bench::median(coarse.means);

    const bench::ChildRun window = bench::run(bench::sibling(QStringLiteral("bench-upload")), {QString::number(records)});
    const double windowMs = QRegularExpression(QStringLiteral("per record\\s+([0-9.]+) ms"))
                                .match(QString::fromLatin1(window.output)).captured(1).toDouble();
    if (!window.ok || windowMs <= 0)
        return fail(QStringLiteral("bench-upload gave no per-record time"));

    out() << "qumo-upload, " << records << " records of " << options.bytesPerRecord << " data bytes ("
          << fixed(double(recordBytes) / records, 1) << " bytes a record, " << ReplyBytes << " a reply)\n"
          << "device: qumo-bootloader --wire-baud " << WireBaud << " (no turnaround); medians of " << Runs << " runs\n"
          << "                                 ms a record   ratio\n"
          << "wire floor at 38400 8N1          " << fixed(floorMs, 3).rightJustified(11) << "    1.00\n"
          << "qumo-upload, 1 port, --poll-ms 1 " << fixed(singleMs, 3).rightJustified(11) << "  "
          << fixed(singleMs / floorMs, 2).rightJustified(6) << "  (" << listed(single.means) << "; "
          << fixed(single.cpuPercent, 1) << " % CPU in the last)\n"
          << "  floor in whole 1 ms periods    " << fixed(gridMs(1), 3).rightJustified(11) << "  "
          << fixed(gridMs(1) / floorMs, 2).rightJustified(6) << "\n"
          << "qumo-upload, 1 port, --poll-ms " << CoarsePollMs << " " << fixed(coarseMs, 3).rightJustified(11) << "  "
          << fixed(coarseMs / floorMs, 2).rightJustified(6) << "  (" << listed(coarse.means) << ")\n"
          << "  floor in whole " << CoarsePollMs << " ms periods    " << fixed(gridMs(CoarsePollMs), 3).rightJustified(11)
          << "  " << fixed(gridMs(CoarsePollMs) / floorMs, 2).rightJustified(6) << "\n"
          << "window (bench-upload)            " << fixed(windowMs, 3).rightJustified(11) << "  "
          << fixed(windowMs / floorMs, 2).rightJustified(6) << "  (qumo-upload is " << fixed(windowMs / singleMs, 1)
          << " times faster)\n\n";

    out() << "ports at once, --poll-ms 1: ms a record per port, medians of " << Runs << " runs\n"
          << "ports       mean   slowest   ratio to 1 port   (means of each run)\n";
    for (int count : {1, 4, 8}) {
        const Series series = uploadsTo(count, 1, file, dir.path());
        if (series.means.isEmpty())
            return fail(QStringLiteral("an upload to %1 ports failed").arg(count));
        const double mean = bench::median(series.means);
        out() << QString::number(count).rightJustified(5) << fixed(mean, 3).rightJustified(11)
              << fixed(bench::median(series.slowest), 3).rightJustified(10)
              << fixed(mean / singleMs, 2).rightJustified(18) << "   (" << listed(series.means) << ")\n";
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
