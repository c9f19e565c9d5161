// qumo-upload: the uploader from the command line, for scripts, test rigs
// and production lines; the window's protocol, file rules and driver.
#include "protocol/BootloaderProtocol.h"
#include "upload/CommandLine.h"
#include "upload/FirmwareSource.h"
#include "upload/JsonReport.h"
#include "upload/PortListing.h"
#include "upload/TextReport.h"
#include "upload/UploadRun.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>

#include <csignal>
#include <cstdio>
#include <memory>

#ifdef Q_OS_WIN
#include <io.h>
// Windows' C runtime spells these POSIX names with a leading underscore; the two defines let
// isTerminal keep one body for both platforms.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

// Exit status for a mistake on the command line and for a firmware file that does not load.
// convert returns 1 instead when its output cannot be written, so a script can tell the two apart.
constexpr int BadUsage = 2;

bool isTerminal(std::FILE* stream)
{
    return isatty(fileno(stream)) != 0;
}

int usageError(const QString& why)
{
    std::fprintf(stderr, "qumo-upload: %s (see --help)\n", qPrintable(why));
    return BadUsage;
}

// Callers return this before any UploadRun exists, which is why the message can say that nothing
// was sent. With json the event comes in addition to the line on standard error, not in place of
// it.
int fileError(const QString& fileName, const QString& why, bool json)
{
    if (json)
        JsonReport().event(QJsonObject{{"event", "error"}, {"file", fileName}, {"message", why}});
    std::fprintf(stderr, "qumo-upload: %s: %s; nothing was sent\n", qPrintable(fileName), qPrintable(why));
    return BadUsage;
}

// The window's question, on the terminal.
bool askOnTerminal(const PortReport& port)
{
    QByteArray question = BootloaderProtocol::confirmationText(port.versionBefore, port.fileVersion);
    // On a terminal a bare carriage return only moves the cursor back, so the next part of the
    // question would overprint the one before.
    question.replace('\r', '\n');
    std::fprintf(stdout, "\n%s:\n%s [y/N] ", qPrintable(port.port), question.constData());
    // The prompt ends without a newline, so a line-buffered stdout could hold it back while fgets
    // already waits.
    std::fflush(stdout);
    char answer[64] = {};
    if (!std::fgets(answer, sizeof answer, stdin)) {
        // A signal cut the read short, or the input ended (Ctrl-D): either
        // way the person did not say yes, and the run ends as by Ctrl-C.
        std::fputc('\n', stdout);
        // After a signal the handler has already requested the interrupt; at end of input nobody
        // has, so it is done here.
        if (std::feof(stdin))
            UploadRun::requestInterrupt(SIGINT);
        return false;
    }
    // Only the first character counts: "yes" agrees, while a bare Enter (answer[0] is the newline)
    // or " y" declines.
    return answer[0] == 'y' || answer[0] == 'Y';
}

void interrupted(int signal)
{
    UploadRun::requestInterrupt(signal);
}

// Ctrl-C, a kill and a closed terminal end the run. Without SA_RESTART the
// signal also ends a read of the answer to the confirmation under way.
void catchStopSignals()
{
#ifdef Q_OS_WIN
    std::signal(SIGINT, interrupted);
    std::signal(SIGTERM, interrupted);
#else
    // The empty braces zero sa_flags, and that is what leaves SA_RESTART off.
    struct sigaction action {};
    action.sa_handler = interrupted;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
#endif
}

// The version is dereferenced unchecked, so the command line must have set it before this is
// called.
int convert(const CommandLine& line)
{
    const FirmwareSource::Loaded loaded = FirmwareSource::load(line.convertFrom, *line.firmwareVersion);
    if (!loaded.firmware)
        return fileError(line.convertFrom, loaded.error, line.json);
    QFile out(line.file);
    const QByteArray text = FirmwareSource::windowFileText(*loaded.firmware);
    // The flush belongs to the test: write may only fill QFile's buffer, and a full disk would
    // otherwise show up when the destructor closes the file, with the error lost.
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.flush()) {
        std::fprintf(stderr, "qumo-upload: cannot write %s: %s\n", qPrintable(line.file), qPrintable(out.errorString()));
        return 1;
    }
    std::fprintf(stdout, "%s: %lld records, version %s\n", qPrintable(line.file),
                 static_cast<long long>(loaded.firmware->records.size()), loaded.firmware->version.constData());
    return 0;
}

int upload(const CommandLine& line)
{
    FirmwareSource::Firmware firmware;
    // With no file named, firmware stays default-constructed and goes to the run like that.
    if (!line.file.isEmpty()) {
        FirmwareSource::Loaded loaded = FirmwareSource::load(line.file, line.firmwareVersion);
        if (!loaded.firmware)
            return fileError(line.file, loaded.error, line.json);
        firmware = std::move(*loaded.firmware);
    }
    // The driver's own traces: every byte with its time, and each port's
    // opening, settings and failures.
    if (line.verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("qumo.wire.debug=true\nqumo.serial.debug=true"));
    const bool info = line.action == CommandLine::Action::Info;
    UploadRun::Options options;
    options.baudCode = line.baudCode;
    options.pollMs = line.pollMs;
    options.session.retries = line.retries;
    options.session.versionOnly = info;
    // confirm stays unset for info and for --yes. Otherwise a person must be able to answer, so a
    // redirected stdin is refused here, before any port is opened.
    if (!info && !line.yes) {
        if (!isTerminal(stdin))
            return usageError(QStringLiteral("no terminal to ask whether to overwrite the firmware: add --yes"));
        options.confirm = askOnTerminal;
    }
    // Declared before run, which takes it by reference, so it is destroyed after it.
    std::unique_ptr<RunObserver> observer;
    if (line.json)
        observer = std::make_unique<JsonReport>();
    else
        observer = std::make_unique<TextReport>(isTerminal(stdout));
    // Until this call a Ctrl-C simply ends the process, for instance while the file loads; from
    // here on it goes to the run as a request.
    catchStopSignals();
    UploadRun run(firmware, options, *observer);
    return run.exec(line.ports);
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
        return usageError(error);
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
    // Both go to upload, which looks at the action again to tell them apart.
    case CommandLine::Action::Info:
        break;
    }
    return upload(*line);
}
