// bench-startup [RUNS]: time from launch to the window's first frame, for the
// uploader's start-up (bench-startup-window) and a minimal Qt Widgets program
// (bench-startup-minimal), the reference, run in turn RUNS times each on the
// platform that QT_QPA_PLATFORM names; the minimal program with one caption
// runs in turn with them, to show what the first text costs.
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QTextStream>

#include <algorithm>

namespace {

struct Figures {
    QList<double> shownMs;
    QList<double> peakMiB;
};

// Launch to first frame, from just before the fork to the time the child
// printed.
bool launch(const QString& program, const QStringList& arguments, Figures& figures)
{
    const double start = bench::nowMs();
    const bench::ChildRun run = bench::run(bench::sibling(program), arguments);
    const QString shown = bench::valueOf(run.output, "shown_ms");
    if (!run.ok || shown.isEmpty())
        return false;
    figures.shownMs.append(shown.toDouble() - start);
    figures.peakMiB.append(run.maxRssKiB / 1024.0);
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 20;
    Figures window;
    Figures minimal;
    Figures captioned;
    for (int i = 0; i < runs; ++i) {
        if (!launch(QStringLiteral("bench-startup-window"), {}, window)
            || !launch(QStringLiteral("bench-startup-minimal"), {}, minimal)
            || !launch(QStringLiteral("bench-startup-minimal"), {QStringLiteral("--caption")}, captioned)) {
            QTextStream(stderr) << "bench-startup: a start-up run failed\n";
            return 1;
        }
    }
    const auto fixed = [](double value, int decimals = 1) { return QString::number(value, 'f', decimals); };
    const auto row = [&](const char* name, const Figures& figures) {
        return QStringLiteral("%1 %2 %3 %4\n")
            .arg(QString::fromLatin1(name), -20)
            .arg(fixed(bench::median(figures.shownMs)), 10)
            .arg(fixed(*std::min_element(figures.shownMs.begin(), figures.shownMs.end())), 8)
            .arg(fixed(bench::median(figures.peakMiB)), 9);
    };
    QTextStream out(stdout);
    out << "Start-up on QT_QPA_PLATFORM=" << qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("(default)"))
        << ", " << runs << " launches each, in turn\n"
        << QStringLiteral("%1 %2 %3 %4\n").arg("", -20).arg("median ms", 10).arg("min ms", 8).arg("peak MiB", 9)
        << row("uploader window", window) << row("one QWidget", minimal) << row("one QLabel, a caption", captioned)
        << "ratio (medians)      " << fixed(bench::median(window.shownMs) / bench::median(minimal.shownMs), 2)
        << " to one QWidget, " << fixed(bench::median(window.shownMs) / bench::median(captioned.shownMs), 2)
        << " to one QLabel\n"
        << "launch: fork of the child to its first frame painted and flushed; peak: its max RSS (wait4)\n";
    return 0;
}
