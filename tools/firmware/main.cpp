// qumo-sample-firmware: writes a firmware file for trying the uploader.
#include "SampleFirmware.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

// Turns the command line into SampleFirmwareOptions and opens the output only after they have
// passed, so a bad value leaves an existing file as it was. The exit code is 0 when the whole text
// was accepted for writing and 1 for wrong usage, a bad value or a failed write.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes a firmware file in the uploader's format: record lines of hex pairs without a leading colon\n"
        "(Intel HEX layout, first load address 0100, random data), an end-of-file record, then a version line."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The file to write."));
    parser.addOptions({
        {"bytes", "Bytes of firmware data, at least 1.", "n", "1024"},
        {"record-size", "Data bytes per record (1-255).", "n", "16"},
        {"version", "The version line.", "text", "1.23"},
        {"seed", "Seed of the random data.", "n", "1"},
    });
    parser.process(app);
    // showHelp ends the process, so below this there is exactly one file name.
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(1);

    SampleFirmwareOptions options;
    bool ok = true;
    // Overwritten by each conversion, so it is merged into ok before the next one.
    bool each = true;
    options.dataBytes = parser.value("bytes").toLongLong(&each);
    ok &= each && options.dataBytes >= 1; // the first record must load at 0100
    options.bytesPerRecord = parser.value("record-size").toInt(&each);
    ok &= each && options.bytesPerRecord >= 1 && options.bytesPerRecord <= 255;
    options.seed = parser.value("seed").toUInt(&each);
    ok &= each;
    options.version = parser.value("version").toLocal8Bit();
    if (!ok) {
        QTextStream(stderr) << "qumo-sample-firmware: an option has a bad value; see --help\n";
        return 1;
    }
    QFile file(parser.positionalArguments().constFirst());
    const QByteArray text = makeSampleFirmware(options);
    // Opening empties an existing file. A short count is treated as a failure, just like a failed
    // open.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        QTextStream(stderr) << "qumo-sample-firmware: cannot write " << file.fileName() << "\n";
        return 1;
    }
    return 0;
}
