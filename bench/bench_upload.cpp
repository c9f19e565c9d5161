// bench-upload [RECORDS]: a whole upload by the real window and driver to the
// simulated bootloader on a pseudo-terminal, started with "!" on a device
// already in programming mode that answers at once. Prints the cost of one
// record against the driver's polling period, and the program's CPU time per
// record and while idle.
#include "app/Application.h"
#include "BenchSupport.h"
#include "app/Main.h"
#include "ModalAnswerer.h"
#include "app/toolkit/ProgressBar.h"
#include "PtyDevice.h"
#include "SampleFirmware.h"
#include "SimulatedBootloader.h"
#include "app/toolkit/SpinEdit.h"
#include "UploadFixture.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QListView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace {

constexpr int Port = 7;
constexpr int IdleMs = 5000;

// CPU time this process takes in `ms` of its own event loop, once the work
// that came before (drawing, a list's layout) is done.
double cpuWhileIdle(int ms)
{
    bench::runEventsFor(500);
    const double start = bench::cpuMs();
    bench::runEventsFor(ms);
    return bench::cpuMs() - start;
}

int fail(const QString& why)
{
    QTextStream(stderr) << "bench-upload: " << why << "\n";
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    TApplication app(argc, argv);
    const int records = argc > 1 ? std::max(3, QString::fromLocal8Bit(argv[1]).toInt()) : 200;
    TemporaryPortsFolder ports;
    QTemporaryDir dir;
    SampleFirmwareOptions options;
    options.dataBytes = qint64(records - 1) * options.bytesPerRecord; // and the end-of-file record
    const QString fileName = dir.filePath(QStringLiteral("firmware.hex"));
    const QString imageName = dir.filePath(QStringLiteral("image.bin"));
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(makeSampleFirmware(options)) < 0)
        return fail(QStringLiteral("cannot write ") + fileName);
    file.close();

    SimulatedBootloader bootloader(Port, imageName, {"--active"});
    if (!bootloader.ready())
        return fail(QStringLiteral("the simulated bootloader did not start"));

    TForm1 form;
    form.show();
    form.FilenameEditbox->setText(fileName);
    if (form.ListBox1->model()->rowCount() != records)
        return fail(QStringLiteral("the firmware file did not load"));
    const double idleClosedMs = cpuWhileIdle(IdleMs);
    // The reference for the driver's polling: a timer of the same period
    // that does nothing.
    double idleBareTimerMs = 0;
    {
        QTimer bare;
        bare.setTimerType(Qt::PreciseTimer);
        QObject::connect(&bare, &QTimer::timeout, [] {});
        bare.start(form.MultiCommPortDriver1->PollingDelay());
        idleBareTimerMs = cpuWhileIdle(IdleMs);
    }
    form.ComportSpinEdit->SetValue(Port);
    QTest::mouseClick(form.ConnectButton, Qt::LeftButton);
    if (!form.ForceUpldBTN->isEnabled())
        return fail(QStringLiteral("COM%1 did not open").arg(Port));
    const double idleOpenMs = cpuWhileIdle(IdleMs);

    // One progress step per acknowledged record; the step that completes the
    // upload comes just before the completion box, which is then answered.
    QList<double> stepMs;
    QList<double> stepCpuMs;
    std::optional<ModalAnswerer> answerer;
    QObject::connect(form.ProgressBar1, &QProgressBar::valueChanged, [&](int value) {
        if (value == 0)
            return;
        stepMs.append(bench::nowMs());
        stepCpuMs.append(bench::cpuMs());
        if (value == records - 1)
            answerer.emplace(ModalAnswerer::clickButton(QStringLiteral("OK")));
    });
    QTest::mouseClick(form.ForceUpldBTN, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return bootloader.finished(); }, records * 500 + 10000))
        return fail(QStringLiteral("the upload did not end"));
    QFile image(imageName);
    if (!image.open(QIODevice::ReadOnly) || image.readAll() != expectedImage(fileName))
        return fail(QStringLiteral("the device's image differs from the file's records"));
    if (stepMs.size() != records - 1 || !answerer || answerer->seen.size() != 1)
        return fail(QStringLiteral("%1 progress steps and %2 completion boxes, expected %3 and 1")
                        .arg(stepMs.size()).arg(answerer ? answerer->seen.size() : 0).arg(records - 1));

    QList<double> intervals;
    for (qsizetype i = 1; i < stepMs.size(); ++i)
        intervals.append(stepMs[i] - stepMs[i - 1]);
    const double perRecordMs = (stepMs.last() - stepMs.first()) / intervals.size();
    const double cpuPerRecordMs = (stepCpuMs.last() - stepCpuMs.first()) / intervals.size();
    const int pollingDelay = form.MultiCommPortDriver1->PollingDelay();
    const auto fixed = [](double value, int decimals) { return QString::number(value, 'f', decimals); };

    QTextStream out(stdout);
    out << "Upload of " << records << " records of " << options.bytesPerRecord
        << " data bytes over a pseudo-terminal, device answering at once\n"
        << "per record        " << fixed(perRecordMs, 2) << " ms  (median " << fixed(bench::median(intervals), 2)
        << ", longest " << fixed(*std::max_element(intervals.begin(), intervals.end()), 2) << ", over "
        << intervals.size() << " acknowledgements)\n"
        << "PollingDelay      " << pollingDelay << " ms\n"
        << "ratio             " << fixed(perRecordMs / pollingDelay, 3) << "  (the protocol's floor is 1.0)\n"
        << "CPU per record    " << fixed(cpuPerRecordMs, 3) << " ms  (" << fixed(100 * cpuPerRecordMs / perRecordMs, 2)
        << " % of one core)\n"
        << "CPU while idle    " << fixed(idleOpenMs, 1) << " ms in " << IdleMs / 1000 << " s with COM" << Port
        << " open; " << fixed(idleClosedMs, 1) << " ms with no port open; " << fixed(idleBareTimerMs, 1)
        << " ms with no port open and an empty " << pollingDelay << " ms timer running\n";
    return 0;
}
