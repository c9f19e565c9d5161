// bench-cli-startup [RUNS]: how soon qumo-upload is at work, beside a trivial
// Qt Core program (bench-startup-core), launched in turn RUNS times each:
// `qumo-upload --version` to its version line, and `qumo-upload --info` to
// its first byte on the wire. The far end of that wire is the simulated
// bootloader (qumo-bootloader --verbose, no turnaround) on a pseudo-terminal,
// which prints its reply the moment the query "V\r" is whole; the time is
// taken when that line can be read.
#include "BenchSupport.h"
#include "PtyDevice.h"

#include <QCoreApplication>
#include <QTextStream>

#include <algorithm>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int Port = 31;

int fail(const QString& why)
{
    QTextStream(stderr) << "bench-cli-startup: " << why << "\n";
    return 1;
}

// Reads the child's output until it holds `text`; the time at which the
// read that brought it began, or a negative number when it never came.
double waitFor(const bench::StartedChild& child, const QByteArray& text, QByteArray& seen)
{
    while (!seen.contains(text)) {
        const double readable = bench::firstOutputMs(child);
        char buffer[4096];
        const ssize_t got = readable < 0 ? 0 : ::read(child.output, buffer, sizeof buffer);
        if (got <= 0)
            return -1;
        seen.append(buffer, got);
        if (seen.contains(text))
            return readable;
    }
    return bench::nowMs();
}

struct Figures {
    QList<double> ms;
};

// Fork to the child's first output line, and a clean exit.
bool timeToOutput(const QString& program, const QStringList& arguments, const QByteArray& expected, Figures& figures)
{
    bench::StartedChild child = bench::start(program, arguments);
    const double shown = bench::firstOutputMs(child);
    const bench::ChildRun run = bench::finish(child);
    if (shown < 0 || !run.ok || !run.output.contains(expected))
        return false;
    figures.ms.append(shown - child.startMs);
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 20;
    TemporaryPortsFolder ports;
    bench::StartedChild device = bench::start(QStringLiteral(QUMO_BOOTLOADER), {"--port", QString::number(Port), "--verbose"});
    QByteArray deviceLog;
    if (waitFor(device, "COM" + QByteArray::number(Port), deviceLog) < 0)
        return fail(QStringLiteral("the simulated bootloader did not start"));

    Figures reference, version, info;
    for (int i = 0; i < runs; ++i) {
        if (!timeToOutput(bench::sibling(QStringLiteral("bench-startup-core")), {}, "started", reference))
            return fail(QStringLiteral("the reference did not start"));
        if (!timeToOutput(QStringLiteral(QUMO_UPLOAD), {"--version"}, "qumo-upload", version))
            return fail(QStringLiteral("qumo-upload --version failed"));
        deviceLog.clear();
        bench::StartedChild upload = bench::start(QStringLiteral(QUMO_UPLOAD), {"--info", "-p", QString::number(Port)});
        const double replied = waitFor(device, "sent ", deviceLog);
        const bench::ChildRun run = bench::finish(upload);
        if (replied < 0 || !run.ok || !run.output.contains("device version"))
            return fail(QStringLiteral("qumo-upload --info failed:\n") + QString::fromLocal8Bit(run.output));
        info.ms.append(replied - upload.startMs);
    }
    ::kill(device.pid, SIGTERM);
    bench::finish(device);

    const auto fixed = [](double value, int decimals = 1) { return QString::number(value, 'f', decimals); };
    const double base = bench::median(reference.ms);
    const auto row = [&](const char* name, const Figures& figures) {
        return QStringLiteral("%1 %2 %3 %4\n")
            .arg(QString::fromLatin1(name), -34)
            .arg(fixed(bench::median(figures.ms)), 10)
            .arg(fixed(*std::min_element(figures.ms.begin(), figures.ms.end())), 8)
            .arg(fixed(bench::median(figures.ms) / base, 2), 7);
    };
    QTextStream out(stdout);
    out << "qumo-upload start-up, " << runs << " launches each, in turn\n"
        << QStringLiteral("%1 %2 %3 %4\n").arg("", -34).arg("median ms", 10).arg("min ms", 8).arg("ratio", 7)
        << row("trivial Qt Core program", reference) << row("qumo-upload --version", version)
        << row("qumo-upload --info, first byte", info)
        << "reference: fork to the line that a QCoreApplication program prints once it exists\n"
        << "--version: fork to its version line; --info: fork to the reply of the simulated device\n"
        << "(qumo-bootloader, no turnaround) to the first query, sent the moment \"V\\r\" is whole\n";
    return 0;
}
