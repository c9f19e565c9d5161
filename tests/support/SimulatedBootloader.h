// The simulated bootloader (qumo-bootloader) as a process of its own,
// registered as a COM number in the current ports folder, for whole uploads
// in tests and benchmarks.
#pragma once

#include <QProcess>
#include <QStringList>

class SimulatedBootloader {
public:
    // Starts it on COM<port> with --once, writing its image to imagePath,
    // with further options such as faults.
    SimulatedBootloader(int port, const QString& imagePath, const QStringList& options = {});
    ~SimulatedBootloader();

    // Waits for the line that names the port it took.
    bool ready();
    bool finished() const { return process.state() == QProcess::NotRunning; }
    // Asks it to end as on Ctrl+C: it writes the image it holds, unfinished
    // or not, and its summary.
    void stop();
    int exitCode() const { return process.exitCode(); }
    // All it printed so far.
    QByteArray log();
    // The pseudo-terminal it took, from its first line.
    QString device();
    // A number from its closing summary, such as "rejected 3" (0 when absent).
    int stat(const QString& name);
    // The same from what a qumo-bootloader printed.
    static int statIn(const QByteArray& printed, const QString& name);

private:
    QProcess process;
    QByteArray output;
};
