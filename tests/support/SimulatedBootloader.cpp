/*
 * Runs the bootloader as a child process and gathers its printed text in one growing buffer, which
 * ready, log, device and stat all search. Call ready before device, which does not wait for
 * output.
 */
#include "SimulatedBootloader.h"

#include <QRegularExpression>

SimulatedBootloader::SimulatedBootloader(int port, const QString& imagePath, const QStringList& options)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(QUMO_BOOTLOADER),
                  QStringList{"--port", QString::number(port), "--image", imagePath, "--once"} + options);
}

SimulatedBootloader::~SimulatedBootloader()
{
    stop();
}

void SimulatedBootloader::stop()
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        process.waitForFinished(3000);
    }
}

bool SimulatedBootloader::ready()
{
    // Text already gathered counts, so a repeated call returns at once; the 5 s limit applies to
    // each wait, not to the whole loop.
    while (!output.contains("COM")) {
        if (!process.waitForReadyRead(5000))
            return false;
        output += process.readAll();
    }
    return true;
}

QByteArray SimulatedBootloader::log()
{
    output += process.readAll();
    return output;
}

QString SimulatedBootloader::device()
{
    return QRegularExpression(QStringLiteral("is (/dev/\\S+)")).match(QString::fromLatin1(log())).captured(1);
}

int SimulatedBootloader::stat(const QString& name)
{
    return statIn(log(), name);
}

int SimulatedBootloader::statIn(const QByteArray& printed, const QString& name)
{
    const QRegularExpression pattern(name + QStringLiteral(" (\\d+)"));
    // The first match counts; without one the capture is empty and toInt gives 0.
    return pattern.match(QString::fromLatin1(printed)).captured(1).toInt();
}
