// bench-cli-upload [RECORDS]: qumo-upload against the simulated bootloader on
// pseudo-terminals. Per-record time of one upload beside the wire's floor
// (the record's bytes and its reply's at 38400 8N1, plus the device's
// turnaround) and beside the window's per-record time (bench-upload, run as a
// child in the same run); the same at a longer polling period, to show the
// polling grid; then 1, 4 and 8 ports at once; then the CPU that qumo-upload
// takes while it waits for a slow device. Every upload figure is a median.
#include "BenchSupport.h"
#include "protocol/BootloaderProtocol.h"
#include "firmware/FirmwareSource.h"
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

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

namespace {

constexpr int WireBaud = 38400;
constexpr int BitsPerByte = 10; // 8N1: start, eight data bits, stop
constexpr int ReplyBytes = 3;   // "OK\r"
constexpr int FirstPort = 21;
constexpr int Runs = 5;
// Polling periods beside the default wait for bytes (0), to see what a
// period adds: 1 ms was the loop's before it waited.
constexpr int PollMs = 1;
constexpr int CoarsePollMs = 2;
// The waiting ports' CPU is read from the kernel over this window, after the
// start-up's own work is done and before the devices answer.
constexpr int IdleFromMs = 1500;
constexpr int IdleForMs = 10000;
constexpr int IdleDeviceMs = 13000;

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
    QStringList arguments{"--json", "-y", file};
    if (pollMs > 0)
        arguments << "--poll-ms" << QString::number(pollMs);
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

// Reads until the bytes received end with a reply line; false after 2 s of
// silence.
bool readReplyLine(int fd)
{
    QByteArray got;
    while (!got.endsWith('\r')) {
        pollfd readable{fd, POLLIN, 0};
        char bytes[256];
        if (::poll(&readable, 1, 2000) != 1)
            return false;
        const ssize_t count = ::read(fd, bytes, sizeof bytes);
        if (count <= 0)
            return false;
        got.append(bytes, count);
    }
    return true;
}

// The reference host: one blocking loop that writes a record and sleeps in
// read() until the reply's carriage return, with no event loop, no
// exchange and no report. What it takes above the floor is the device's
// and the system's; ms a record as recordSeconds counts it, or -1.
double referenceHostMs(const QString& file, const QString& dir)
{
    const FirmwareSource::Loaded loaded = FirmwareSource::load(file);
    SimulatedBootloader device(FirstPort, dir + QStringLiteral("/reference.bin"), {"--wire-baud", QString::number(WireBaud)});
    if (!loaded.firmware || !device.ready())
        return -1;
    const int fd = ::open(QFile::encodeName(device.device()).constData(), O_RDWR | O_NOCTTY);
    termios raw{};
    if (fd < 0 || ::tcgetattr(fd, &raw) != 0)
        return -1;
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    const auto send = [fd](const QByteArray& bytes) { return ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size(); };
    bool ok = send(BootloaderProtocol::VersionQuery) && readReplyLine(fd)
              && send(BootloaderProtocol::ProgrammingModeCommand) && readReplyLine(fd);
    ::usleep(400'000); // the pause before record 1, as qumo-upload keeps it
    const double startMs = bench::nowMs();
    for (const QByteArray& record : loaded.firmware->records)
        ok = ok && send(record) && readReplyLine(fd);
    const double ms = (bench::nowMs() - startMs) / double(loaded.firmware->records.size());
    ::close(fd);
    return ok ? ms : -1;
}

// The share of one core that qumo-upload --info takes while `count` devices
// that answer only after IdleDeviceMs keep it waiting; negative on failure.
double idleCpuPercent(int count, int pollMs, const QString& dir)
{
    std::vector<std::unique_ptr<SimulatedBootloader>> devices;
    QStringList arguments{"--info", "--retries", "1000"};
    if (pollMs > 0)
        arguments << "--poll-ms" << QString::number(pollMs);
    for (int i = 0; i < count; ++i) {
        const int port = FirstPort + i;
        devices.push_back(std::make_unique<SimulatedBootloader>(
            port, QStringLiteral("%1/idle%2.bin").arg(dir).arg(port), QStringList{"--delay", QString::number(IdleDeviceMs)}));
        if (!devices.back()->ready())
            return -1;
        arguments << "-p" << QString::number(port);
    }
    bench::StartedChild child = bench::start(QStringLiteral(QUMO_UPLOAD), arguments);
    bench::runEventsFor(IdleFromMs);
    const double before = bench::processCpuMs(child.pid);
    bench::runEventsFor(IdleForMs);
    const double after = bench::processCpuMs(child.pid);
    const bench::ChildRun run = bench::finish(child);
    if (!run.ok || before < 0 || after < 0)
        return -1;
    return 100 * (after - before) / IdleForMs;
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

    const Series waiting = uploadsTo(1, 0, file, dir.path());
    const Series single = uploadsTo(1, PollMs, file, dir.path());
    const Series coarse = uploadsTo(1, CoarsePollMs, file, dir.path());
    if (waiting.means.isEmpty() || single.means.isEmpty() || coarse.means.isEmpty())
        return fail(QStringLiteral("a single upload failed"));
    QList<double> referenceRuns;
    for (int run = 0; run < Runs; ++run)
        referenceRuns.append(referenceHostMs(file, dir.path()));
    if (*std::min_element(referenceRuns.begin(), referenceRuns.end()) < 0)
        return fail(QStringLiteral("the reference host's upload failed"));
    const double referenceMs = bench::median(referenceRuns);
    const double waitingMs = bench::median(waiting.means);
    const double singleMs = bench::median(single.means);
    const double coarseMs = bench::median(coarse.means);

    const bench::ChildRun window = bench::run(bench::sibling(QStringLiteral("bench-upload")), {QString::number(records)});
    const double windowMs = QRegularExpression(QStringLiteral("per record\\s+([0-9.]+) ms"))
                                .match(QString::fromLatin1(window.output)).captured(1).toDouble();
    if (!window.ok || windowMs <= 0)
        return fail(QStringLiteral("bench-upload gave no per-record time"));

    const auto row = [&](const QString& name, double ms, const QString& note) {
        out() << name.leftJustified(33) << fixed(ms, 3).rightJustified(11) << "  " << fixed(ms / floorMs, 3).rightJustified(7)
              << note << "\n";
    };
    const auto runs = [](const Series& series) {
        return QStringLiteral("  (%1; %2 % CPU in the last)").arg(listed(series.means), fixed(series.cpuPercent, 1));
    };
    out() << "qumo-upload, " << records << " records of " << options.bytesPerRecord << " data bytes ("
          << fixed(double(recordBytes) / records, 1) << " bytes a record, " << ReplyBytes << " a reply)\n"
          << "device: qumo-bootloader --wire-baud " << WireBaud << " (no turnaround); medians of " << Runs << " runs\n"
          << "                                 ms a record    ratio\n";
    row(QStringLiteral("wire floor at 38400 8N1"), floorMs, QString());
    row(QStringLiteral("reference host, blocking read"), referenceMs, QStringLiteral("  (%1)").arg(listed(referenceRuns)));
    row(QStringLiteral("qumo-upload, 1 port, waiting"), waitingMs,
        runs(waiting) + QStringLiteral("; %1 times the reference").arg(fixed(waitingMs / referenceMs, 3)));
    for (const auto& [pollMs, series, ms] : {std::tuple{PollMs, &single, singleMs}, std::tuple{CoarsePollMs, &coarse, coarseMs}}) {
        row(QStringLiteral("qumo-upload, 1 port, --poll-ms %1").arg(pollMs), ms, runs(*series));
        row(QStringLiteral("  floor in whole %1 ms periods").arg(pollMs), gridMs(pollMs), QString());
    }
    row(QStringLiteral("window (bench-upload)"), windowMs,
        QStringLiteral("  (qumo-upload waiting is %1 times faster)").arg(fixed(windowMs / waitingMs, 1)));
    out() << "\n";

    out() << "ports at once, waiting: ms a record per port, medians of " << Runs << " runs\n"
          << "ports       mean   slowest   ratio to 1 port   (means of each run)\n";
    for (int count : {1, 4, 8}) {
        const Series series = uploadsTo(count, 0, file, dir.path());
        if (series.means.isEmpty())
            return fail(QStringLiteral("an upload to %1 ports failed").arg(count));
        const double mean = bench::median(series.means);
        out() << QString::number(count).rightJustified(5) << fixed(mean, 3).rightJustified(11)
              << fixed(bench::median(series.slowest), 3).rightJustified(10)
              << fixed(mean / waitingMs, 2).rightJustified(18) << "   (" << listed(series.means) << ")\n";
    }

    out() << "\nports waiting for slow devices (qumo-bootloader --delay " << IdleDeviceMs << ", qumo-upload --info): "
          << "CPU from " << fixed(IdleFromMs / 1000.0, 1) << " s for " << fixed(IdleForMs / 1000.0, 1) << " s, % of one core\n"
          << "ports   waiting   --poll-ms 1   ratio\n";
    for (int count : {1, 32}) {
        const double waitingCpu = idleCpuPercent(count, 0, dir.path());
        const double pollingCpu = idleCpuPercent(count, PollMs, dir.path());
        if (waitingCpu < 0 || pollingCpu < 0)
            return fail(QStringLiteral("--info on %1 slow devices failed").arg(count));
        out() << QString::number(count).rightJustified(5) << fixed(waitingCpu, 2).rightJustified(10)
              << fixed(pollingCpu, 2).rightJustified(14)
              << (waitingCpu > 0 ? fixed(pollingCpu / waitingCpu, 0).rightJustified(8) : QStringLiteral("    (0 ticks)")) << "\n";
    }
    return 0;
}
