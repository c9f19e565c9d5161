// bench-load-window FILE | --idle: the window's own loader on one firmware
// file, in a process of its own so that the peak memory is this load's
// alone; with --idle the window is left as it is, for the longest gap of
// an event loop that has nothing to do. Prints key=value lines for
// bench-load.
#include "app/Application.h"
#include "BenchSupport.h"
#include "FormProbe.h"
#include "app/Main.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <unistd.h>

namespace {

// Long enough for the window's first frames and for the list to be laid out
// and drawn after a load.
constexpr int SettleMs = 500;

} // namespace

int main(int argc, char* argv[])
{
    TApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: bench-load-window FILE | --idle\n";
        return 1;
    }
    // A load that ends in a message box would wait for a person for ever.
    ::alarm(120);
    const QString fileName = QString::fromLocal8Bit(argv[1]);
    const bool idle = fileName == QStringLiteral("--idle");
    TForm1 form;
    form.show();
    bench::runEventsFor(SettleMs);
    const qint64 idleKiB = bench::peakRssKiB();

    // The event loop's heartbeat: the longest gap between two of its 1 ms
    // beats is the longest time the window could not react.
    double lastBeat = bench::nowMs();
    double longestGap = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const double now = bench::nowMs();
        longestGap = std::max(longestGap, now - lastBeat);
        lastBeat = now;
    });
    beat.start(1);
    double loadMs = 0;
    qint64 peakKiB = 0;
    QByteArray firstRecord;
    QTimer::singleShot(SettleMs / 10, [&] {
        const double start = bench::nowMs();
        if (!idle)
            form.FilenameEditbox->setText(fileName);
        loadMs = bench::nowMs() - start;
        // Quitting closes the window, which releases FirmwareLines.
        QTimer::singleShot(SettleMs, [&] {
            // The beats end here: what follows is the benchmark's, not the window's.
            beat.stop();
            // Taken before the probe makes a byte string of every entry.
            peakKiB = bench::peakRssKiB();
            firstRecord = TForm1Probe(form).firmwareLines().value(0);
            QCoreApplication::quit();
        });
    });
    app.exec();

    QTextStream out(stdout);
    out << "load_ms=" << loadMs << "\n"
        << "freeze_ms=" << longestGap << "\n"
        << "idle_kib=" << idleKiB << "\n"
        << "peak_kib=" << peakKiB << "\n"
        << "listed=" << form.ListBox1->model()->rowCount() << "\n"
        << "first_record=" << firstRecord.toHex().toUpper() << "\n"
        << "new_label=" << form.NewLabel->text() << "\n";
    return 0;
}
