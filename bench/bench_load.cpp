// bench-load [RUNS]: firmware files of 64 KiB, 1 MiB and 4 MiB loaded by the
// window's own loader (bench-load-window, a fresh process per load), beside
// the physical floor (bench-load-floor) and objcopy reading the same records
// as Intel HEX. Medians of RUNS loads each, the floor runs in turn with them,
// and of four times as many objcopy runs, which take milliseconds.
#include "BenchSupport.h"
#include "SampleFirmware.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {

struct Sample {
    QString label;
    qint64 dataBytes;
};

struct Files {
    QString hex; // the uploader's format
    QString intelHex; // the same records with a leading colon, no version line
    int records = 0;
    QByteArray firstLine;
    qint64 recordBytes = 0; // the records' bytes, checksums included
};

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

Files writeSample(const QTemporaryDir& dir, const QString& name, qint64 dataBytes)
{
    SampleFirmwareOptions options;
    options.dataBytes = dataBytes;
    const QByteArray text = makeSampleFirmware(options);
    QByteArrayList lines = text.split('\n');
    lines.removeLast(); // after the final break
    lines.removeLast(); // the version line
    QByteArray intelHex;
    qint64 recordBytes = 0;
    for (const QByteArray& line : std::as_const(lines)) {
        intelHex += ':' + line + '\n';
        recordBytes += line.trimmed().size() / 2;
    }
    Files files{dir.filePath(name + ".hex"), dir.filePath(name + ".ihex"), int(lines.size()),
                lines.value(0).trimmed(), recordBytes};
    if (!writeFile(files.hex, text) || !writeFile(files.intelHex, intelHex))
        return {};
    return files;
}

struct ObjcopyFigures {
    double ms = 0;
    double mib = 0;
};

// objcopy's median time and peak memory on one file; the binary it writes
// must hold exactly the firmware's data bytes.
ObjcopyFigures objcopy(const QString& program, const QString& input, qint64 dataBytes, int runs)
{
    const QString output = input + ".bin";
    QList<double> ms;
    QList<double> mib;
    for (int i = 0; i < runs; ++i) {
        const bench::ChildRun run = bench::run(bench::sibling(QStringLiteral("bench-launch")),
                                               {program, "-I", "ihex", "-O", "binary", input, output});
        if (!run.ok || QFileInfo(output).size() != dataBytes) {
            QTextStream(stderr) << "objcopy failed on " << input << "\n";
            std::exit(1);
        }
        ms.append(bench::valueOf(run.output, "launched_ms").toDouble());
        mib.append(bench::valueOf(run.output, "launched_peak_kib").toLongLong() / 1024.0);
    }
    return {bench::median(ms), bench::median(mib)};
}

QString fixed(double value, int decimals = 1)
{
    return QString::number(value, 'f', decimals);
}

// The floor of a load of `files`, in a fresh process; nothing when it failed.
std::optional<double> floorMs(const Files& files, const QStringList& options)
{
    const bench::ChildRun run = bench::run(bench::sibling(QStringLiteral("bench-load-floor")),
                                           QStringList{files.hex, QString::number(files.recordBytes)} + options);
    if (!run.ok)
        return std::nullopt;
    return bench::valueOf(run.output, "floor_ms").toDouble();
}

// Window over objcopy; a reference lost in the noise of its start-up has none.
QString ratio(double window, double reference)
{
    return reference > 0 ? fixed(window / reference, 2) : QStringLiteral("-");
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    const QString objcopyProgram = QStandardPaths::findExecutable(QStringLiteral("objcopy"));
    if (objcopyProgram.isEmpty()) {
        QTextStream(stderr) << "bench-load: objcopy not found (apt-get install binutils)\n";
        return 1;
    }
    QTemporaryDir dir;
    // objcopy's own start-up, taken off its figures: the window's load is
    // timed inside a program that is already running.
    const Files tiny = writeSample(dir, QStringLiteral("tiny"), 1);
    const ObjcopyFigures startup = objcopy(objcopyProgram, tiny.intelHex, 1, 4 * runs);

    // What the event loop of an idle window shows on this machine: a freeze
    // this long says nothing of the load.
    QList<double> idleGapMs;
    for (int i = 0; i < runs; ++i) {
        const bench::ChildRun run = bench::run(bench::sibling(QStringLiteral("bench-load-window")), {"--idle"});
        if (!run.ok) {
            QTextStream(stderr) << "the idle window failed:\n" << run.output;
            return 1;
        }
        idleGapMs.append(bench::valueOf(run.output, "freeze_ms").toDouble());
    }

    QTextStream out(stdout);
    out << "Loading, median of " << runs << " runs; ratio = window / objcopy (below 1: the window is better)\n";
    const QString columns = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 | %9 %10 %11\n");
    out << columns.arg("size", -7).arg("records", 8).arg("load ms", 8).arg("freeze ms", 10).arg("floor ms", 9)
               .arg("plain floor", 12).arg("objcopy ms", 11).arg("ratio", 6).arg("load MiB", 9)
               .arg("objcopy MiB", 12).arg("ratio", 6);
    qint64 idleKiB = 0;
    for (const Sample& sample : {Sample{"64 KiB", 64 << 10}, Sample{"1 MiB", 1 << 20}, Sample{"4 MiB", 4 << 20}}) {
        const Files files = writeSample(dir, QString(sample.label).remove(u' '), sample.dataBytes);
        QList<double> loadMs, freezeMs, loadMiB, floor, plainFloor;
        for (int i = 0; i < runs; ++i) {
            const bench::ChildRun run = bench::run(bench::sibling(QStringLiteral("bench-load-window")), {files.hex});
            // The load must have passed: every record listed, the version
            // shown, the records converted to bytes.
            if (!run.ok || bench::valueOf(run.output, "listed").toInt() != files.records
                || bench::valueOf(run.output, "new_label") != QStringLiteral("New version number: 1.23")
                || bench::valueOf(run.output, "first_record") != QString::fromLatin1(files.firstLine)) {
                QTextStream(stderr) << "the window did not load " << files.hex << ":\n" << run.output;
                return 1;
            }
            loadMs.append(bench::valueOf(run.output, "load_ms").toDouble());
            freezeMs.append(bench::valueOf(run.output, "freeze_ms").toDouble());
            idleKiB = bench::valueOf(run.output, "idle_kib").toLongLong();
            loadMiB.append((bench::valueOf(run.output, "peak_kib").toLongLong() - idleKiB) / 1024.0);
            const std::optional<double> preparedFloor = floorMs(files, {});
            const std::optional<double> freshFloor = floorMs(files, {QStringLiteral("--plain")});
            if (!preparedFloor || !freshFloor) {
                QTextStream(stderr) << "bench-load-floor failed on " << files.hex << "\n";
                return 1;
            }
            floor.append(*preparedFloor);
            plainFloor.append(*freshFloor);
        }
        const ObjcopyFigures reference = objcopy(objcopyProgram, files.intelHex, sample.dataBytes, 4 * runs);
        const double objcopyMs = reference.ms - startup.ms;
        const double objcopyMiB = reference.mib - startup.mib;
        out << columns.arg(sample.label, -7).arg(files.records, 8)
                   .arg(fixed(bench::median(loadMs)), 8).arg(fixed(bench::median(freezeMs)), 10)
                   .arg(fixed(bench::median(floor)), 9).arg(fixed(bench::median(plainFloor)), 12)
                   .arg(fixed(objcopyMs), 11).arg(ratio(bench::median(loadMs), objcopyMs), 6)
                   .arg(fixed(bench::median(loadMiB), 2), 9).arg(fixed(objcopyMiB, 2), 12)
                   .arg(ratio(bench::median(loadMiB), objcopyMiB), 6);
        out.flush();
    }
    out << "load ms: FilenameEditbox->setText() to its return (read, test, list, convert) in a shown TForm1\n"
        << "freeze ms: longest gap between two beats of a 1 ms timer in the window's event loop; the same\n"
        << "window left idle, no load: " << fixed(bench::median(idleGapMs)) << " ms (median of " << runs << ", longest "
        << fixed(*std::max_element(idleGapMs.cbegin(), idleGapMs.cend())) << ")\n"
        << "floor ms: the file read once into fresh memory and each byte looked at, and the records' bytes\n"
        << "written once, the memory made ready as the loader does (huge pages, faulted in at once);\n"
        << "plain floor: the same in memory as it comes, one fault a small page\n"
        << "load MiB: peak resident memory (VmHWM) over that of the idle shown window, " << fixed(idleKiB / 1024.0)
        << " MiB\n"
        << "objcopy: objcopy -I ihex -O binary on the records with a leading colon, wall time and peak memory\n"
        << "(wait4 in bench-launch) less those of a run on a one-record file (" << fixed(startup.ms) << " ms, "
        << fixed(startup.mib, 2) << " MiB)\n";
    return 0;
}
