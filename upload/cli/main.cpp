// qumo-upload: the uploader from the command line, for scripts, test rigs
// and production lines; the window's protocol, file rules and driver.
#include "protocol/BootloaderProtocol.h"
#include "upload/cli/CommandLine.h"
#include "firmware/FirmwareSource.h"
#include "upload/cli/JsonReport.h"
#include "upload/cli/PortListReport.h"
#include "ports/PortListing.h"
#include "ports/PortOpenFailure.h"
#include "upload/Station.h"
#include "upload/cli/StationCommand.h"
#include "upload/cli/Terminal.h"
#include "upload/cli/TextReport.h"
#include "upload/UploadRun.h"
#include "upload/VersionOrder.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>

#include <csignal>
#include <cstdio>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

constexpr int BadUsage = 2;

// A mistake on the command line: said on standard error and, for --json,
// as a run that ends before any port is opened.
int usageError(const QString& why, bool json)
{
    std::fprintf(stderr, "qumo-upload: %s (see --help)\n", qPrintable(why));
    if (json) {
        JsonReport report;
        report.start(QString());
        report.endBeforePorts(FailureKind::Usage, why, BadUsage);
    }
    return BadUsage;
}

int fileError(const QString& fileName, const QString& why, JsonReport* json)
{
    if (json)
        json->endBeforePorts(FailureKind::File, QStringLiteral("%1: %2").arg(fileName, why), BadUsage);
    std::fprintf(stderr, "qumo-upload: %s: %s; nothing was sent\n", qPrintable(fileName), qPrintable(why));
    return BadUsage;
}

// The file's facts for "start": path, size and hash, and once it loaded
// its version and records.
QJsonObject fileObject(const QString& path, const FirmwareSource::Loaded& loaded)
{
    QJsonObject facts = JsonReport::fileFacts(path);
    if (loaded.firmware) {
        facts.insert("version", QString::fromLatin1(loaded.firmware->version));
        facts.insert("records", int(loaded.firmware->records.size()));
    }
    return facts;
}

// The window's question, on the terminal (standard error, or the
// controlling terminal when standard error goes elsewhere, so that
// standard output keeps only results), with a warning before a downgrade.
bool askOnTerminal(std::FILE* terminal, const PortReport& port)
{
    QByteArray question = BootloaderProtocol::confirmationText(port.versionBefore, port.fileVersion);
    question.replace('\r', '\n');
    std::fprintf(terminal, "\n%s:\n%s\n", qPrintable(port.port), question.constData());
    if (compareVersions(port.versionBefore, port.fileVersion).value_or(0) > 0)
        std::fprintf(terminal, "Warning: the device has version %s, newer than the file's %s; this would go back to an older "
                               "firmware.\n",
                     port.versionBefore.constData(), port.fileVersion.constData());
    std::fprintf(terminal, "[y/N] ");
    std::fflush(terminal);
    char answer[64] = {};
    if (!std::fgets(answer, sizeof answer, stdin)) {
        // A signal cut the read short, or the input ended (Ctrl-D): either
        // way the person did not say yes, and the run ends as by Ctrl-C.
        std::fputc('\n', terminal);
        if (std::feof(stdin))
            RunWakeups::requestInterrupt(SIGINT);
        return false;
    }
    return answer[0] == 'y' || answer[0] == 'Y';
}

// The report that -v's trace lines go above, on a terminal cut to its width.
TextReport* traceReport = nullptr;

void traceAboveRows(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    traceReport->trace(qFormatLogMessage(type, context, message));
}

void interrupted(int signal)
{
    RunWakeups::requestInterrupt(signal);
}

#ifdef Q_OS_WIN
// Ctrl-C at the console, on the console's own thread: the run ends as by
// SIGINT. Other events keep Windows' handling.
BOOL WINAPI consoleControl(DWORD event)
{
    if (event != CTRL_C_EVENT)
        return FALSE;
    RunWakeups::requestInterrupt(SIGINT);
    return TRUE;
}
#endif

// Ctrl-C, a kill and a closed terminal end the run. Without SA_RESTART the
// signal also ends a read of the answer to the confirmation under way.
void catchStopSignals()
{
#ifdef Q_OS_WIN
    ::SetConsoleCtrlHandler(consoleControl, TRUE);
    std::signal(SIGTERM, interrupted);
#else
    struct sigaction action {};
    action.sa_handler = interrupted;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    // A reader of standard output that went away (`| head`) must not end an
    // upload half written: the write fails instead, and the run goes on.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

int convert(const CommandLine& line)
{
    const FirmwareSource::Loaded loaded = FirmwareSource::load(line.convertFrom, *line.firmwareVersion);
    std::unique_ptr<JsonReport> json;
    if (line.json) {
        json = std::make_unique<JsonReport>();
        json->start(QStringLiteral("convert"), fileObject(line.convertFrom, loaded));
    }
    if (!loaded.firmware)
        return fileError(line.convertFrom, loaded.error, json.get());
    QFile out(line.file);
    const QByteArray text = FirmwareSource::windowFileText(*loaded.firmware);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.flush()) {
        const QString why = QStringLiteral("cannot write %1: %2").arg(line.file, out.errorString());
        if (json)
            json->endBeforePorts(FailureKind::File, why, 1);
        std::fprintf(stderr, "qumo-upload: %s\n", qPrintable(why));
        return 1;
    }
    std::fprintf(json ? stderr : stdout, "%s: %lld records, version %s\n", qPrintable(line.file),
                 static_cast<long long>(loaded.firmware->records.size()), loaded.firmware->version.constData());
    if (json)
        json->summary({}, 0);
    return 0;
}

int upload(const CommandLine& line)
{
    const bool info = line.action == CommandLine::Action::Info;
    QList<PortTarget> targets = line.ports;
    QStringList ports;
    for (const PortTarget& target : line.ports)
        ports.append(target.shown);
    std::unique_ptr<JsonReport> json;
    if (line.json)
        json = std::make_unique<JsonReport>();
    FirmwareSource::Firmware firmware;
    if (!line.file.isEmpty()) {
        FirmwareSource::Loaded loaded = FirmwareSource::load(line.file, line.firmwareVersion);
        if (json)
            json->start(info ? QStringLiteral("info") : QStringLiteral("upload"), fileObject(line.file, loaded), ports,
                        JsonReport::settings(line.retries, line.replyWithinMs));
        if (!loaded.firmware)
            return fileError(line.file, loaded.error, json.get());
        firmware = std::move(*loaded.firmware);
    } else if (json) {
        json->start(QStringLiteral("info"), {}, ports, JsonReport::settings(line.retries, line.replyWithinMs));
    }
    // The driver's own traces: every byte with its time, and each port's
    // opening, settings and failures.
    if (line.verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("qumo.wire.debug=true\nqumo.serial.debug=true"));
    UploadRun::Options options;
    options.baudCode = line.baudCode;
    options.pollMs = line.pollMs;
    options.session.retries = line.retries;
    options.session.replyWithinMs = line.replyWithinMs;
    options.session.versionOnly = info;
    options.policy = {line.skipSame, line.onlyNewer};
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> controlling(nullptr, std::fclose);
    if (!info && !line.yes) {
        if (Terminal::isTerminal(stdin) && !Terminal::isTerminal(stderr))
            controlling.reset(Terminal::openControlling());
        if (!Terminal::isTerminal(stdin) || (!Terminal::isTerminal(stderr) && !controlling)) {
            const QString why = QStringLiteral("no terminal to ask whether to overwrite the firmware: add --yes");
            std::fprintf(stderr, "qumo-upload: %s (see --help)\n", qPrintable(why));
            if (json)
                json->endBeforePorts(FailureKind::Usage, why, BadUsage);
            return BadUsage;
        }
        std::FILE* terminal = controlling ? controlling.get() : stderr;
        options.confirm = [terminal](const PortReport& port) { return askOnTerminal(terminal, port); };
    }
    std::unique_ptr<TextReport> text;
    if (!json) {
        TextReport::Streams streams;
        streams.live = Terminal::canRedraw(stderr);
        streams.columns = Terminal::columns(stderr);
        text = std::make_unique<TextReport>(streams);
        if (streams.live)
            Terminal::noteResizes();
        if (line.verbose) {
            traceReport = text.get();
            qInstallMessageHandler(traceAboveRows);
        }
    }
    // A USB identity names whichever port has the adapter at this moment.
    if (QString why; !PortTarget::resolveAll(targets, &why)) {
        std::fprintf(stderr, "qumo-upload: %s (see --help)\n", qPrintable(why));
        if (json)
            json->endBeforePorts(FailureKind::Usage, why, BadUsage);
        return BadUsage;
    }
    QList<UploadRun::Target> opened;
    for (const PortTarget& target : targets)
        opened.append({target.shown, target.number, target.devicePath});
    options.openFailureReason = [&targets](int target, const portio::Error& failure) {
        return openFailureReason(targets[target], failure);
    };
    catchStopSignals();
    UploadRun run(firmware, options, json ? static_cast<RunObserver&>(*json) : *text);
    return run.exec(opened);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qumo-upload"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUMO_VERSION));
    QString error;
    const std::optional<CommandLine> line = CommandLine::parse(app.arguments(), &error);
    if (!line)
        return usageError(error, app.arguments().contains(QStringLiteral("--json")));
    switch (line->action) {
    case CommandLine::Action::Help:
        std::fprintf(stdout, "%s", qPrintable(line->helpText));
        return 0;
    case CommandLine::Action::Version:
        std::fprintf(stdout, "qumo-upload %s\n", QUMO_VERSION);
        return 0;
    case CommandLine::Action::ListPorts:
        return PortListing::list(line->json, stdout);
    case CommandLine::Action::Map:
        return PortListing::map(line->mapNumber, line->mapDevice, stdout);
    case CommandLine::Action::Unmap:
        return PortListing::unmap(line->mapNumber, stdout);
    case CommandLine::Action::Convert:
        return convert(*line);
    case CommandLine::Action::Upload:
    case CommandLine::Action::Info:
        break;
    }
    if (line->station) {
        catchStopSignals();
        return runStation(*line);
    }
    return upload(*line);
}
