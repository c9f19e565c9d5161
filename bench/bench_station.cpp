// bench-station: what a qumo-upload --station costs while it waits, beside
// a station that watches nothing (a glob that matches no port) run side by
// side: its CPU with 1 and with 32 silent ports, each asked for a
// bootloader every half second, as % of one core, and per port.
#include "BenchSupport.h"
#include "FirmwareFixture.h"
#include "PtyDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <csignal>
#include <memory>
#include <vector>

namespace {

constexpr int WaitMs = 10000;
// What the station does on starting (the system's port listing, opening
// the ports) is left out: a station waits all day.
constexpr int SettleMs = 2000;

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

// The station's CPU as % of one core while it watches `ports` silent ports
// for WaitMs once it has settled; below zero when it did not wait that long.
double waitingCpu(int ports, const QTemporaryDir& dir, const QString& firmware)
{
    const QString folder = dir.filePath(QStringLiteral("watched-%1").arg(ports));
    QDir().mkpath(folder);
    std::vector<std::unique_ptr<PtyDevice>> silent;
    for (int index = 0; index < ports; ++index) {
        silent.push_back(std::make_unique<PtyDevice>(100 + index));
        QFile::link(silent.back()->slavePath(), folder + QStringLiteral("/board%1").arg(index));
    }
    bench::StartedChild station = bench::start(QStringLiteral(QUMO_UPLOAD), {"--station", "-p", folder + "/board*", firmware});
    bench::runEventsFor(SettleMs);
    const double before = bench::processCpuMs(station.pid);
    bench::runEventsFor(WaitMs);
    const double after = bench::processCpuMs(station.pid);
    ::kill(station.pid, SIGINT);
    bench::finish(station);
    return before < 0 || after < 0 ? -1 : 100 * (after - before) / WaitMs;
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    TemporaryPortsFolder ports;
    QTemporaryDir dir;
    const QString firmware = writeFirmwareFile(dir, QStringLiteral("firmware.txt"), 4);

    out() << "qumo-upload --station waiting on silent ports for " << WaitMs / 1000 << " s\n";
    const double none = waitingCpu(0, dir, firmware);
    if (none < 0)
        return 1;
    out() << "   0 ports  " << fixed(none, 2) << " % of one core (the reference)\n";
    for (const int count : {1, 32}) {
        const double cpu = waitingCpu(count, dir, firmware);
        if (cpu < 0)
            return 1;
        out() << QString::number(count).rightJustified(4) << " ports  " << fixed(cpu, 2) << " % of one core, "
              << fixed((cpu - none) / count, 3) << " % a port beyond the reference\n";
    }
    return 0;
}
