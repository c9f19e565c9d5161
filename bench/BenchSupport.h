// What the benchmarks share: clocks, a child process measured by the kernel,
// the peak memory of this process, and the median of repeated runs.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace bench {

// Milliseconds on the system-wide monotonic clock, so that a parent and its
// child read the same time line.
double nowMs();
// User and system CPU time of this process so far, in milliseconds.
double cpuMs();
// The high-water mark of this process's resident memory (VmHWM), in KiB.
qint64 peakRssKiB();

struct ChildRun {
    bool ok = false; // started and exited with code 0
    double wallMs = 0; // from just before the fork to the child's exit
    double cpuMs = 0;
    qint64 maxRssKiB = 0; // as wait4 reports it
    QByteArray output; // the child's standard output
};

// Runs a program to its end with standard output captured and standard
// error passed through.
ChildRun run(const QString& program, const QStringList& arguments);

// The value of a "key=value" line of a child's output.
QString valueOf(const QByteArray& output, const char* key);

double median(QList<double> values);

// Runs this thread's event loop for `ms`.
void runEventsFor(int ms);

// A program built next to the running one.
QString sibling(const QString& name);

} // namespace bench
