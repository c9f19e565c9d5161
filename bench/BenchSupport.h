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
// The same of another process, read from /proc; negative when it is gone.
double processCpuMs(int pid);
// The high-water mark of this process's resident memory (VmHWM), in KiB.
qint64 peakRssKiB();

struct ChildRun {
    bool ok = false; // started and exited with code 0
    double wallMs = 0; // from just before the fork to the child's exit
    double cpuMs = 0;
    qint64 maxRssKiB = 0; // as wait4 reports it
    QByteArray output; // the child's standard output
};

// A program started with its standard output into a pipe and standard error
// passed through.
struct StartedChild {
    int pid = -1;
    int output = -1; // the pipe's end to read
    double startMs = 0; // just before the fork
};

StartedChild start(const QString& program, const QStringList& arguments);
// The time at which the child's first output could be read, or a negative
// number when it ended without any.
double firstOutputMs(const StartedChild& child);
// Reads the child's output to its end and waits for its exit; startMs stays.
ChildRun finish(StartedChild& child);

// Runs a program to its end, as start() and finish() do.
ChildRun run(const QString& program, const QStringList& arguments);

// The value of a "key=value" line of a child's output.
QString valueOf(const QByteArray& output, const char* key);

double median(QList<double> values);

// Runs this thread's event loop for `ms`.
void runEventsFor(int ms);

// A program built next to the running one.
QString sibling(const QString& name);

} // namespace bench
