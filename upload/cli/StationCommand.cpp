/*
 * Runs the station mode from checked options to exit status. It loads the firmware, announces the
 * run in JSON if asked, then parses the ports to watch and opens the record file, and any of these
 * that fails ends the run through refuse(). Only then are the settings and the report put together
 * and handed to Station, whose exec() gives the status.
 */
#include "upload/cli/StationCommand.h"

#include "firmware/FirmwareSource.h"
#include "upload/cli/JsonReport.h"
#include "upload/cli/RecordLog.h"
#include "upload/Station.h"
#include "upload/cli/StationReport.h"
#include "upload/cli/StationWatch.h"
#include "upload/cli/Terminal.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QSysInfo>

#include <cstdio>
#include <memory>

namespace {

constexpr int BadUsage = 2;

int refuse(FailureKind kind, const QString& why, JsonReport* json)
{
    std::fprintf(stderr, "qumo-upload: %s%s\n", qPrintable(why), kind == FailureKind::Usage ? " (see --help)" : "; nothing was sent");
    if (json)
        json->endBeforePorts(kind, why, BadUsage);
    return BadUsage;
}

} // namespace

int runStation(const CommandLine& line)
{
    std::unique_ptr<JsonReport> json;
    if (line.json)
        json = std::make_unique<JsonReport>();
    const FirmwareSource::Loaded loaded = FirmwareSource::load(line.file, line.firmwareVersion);
    QJsonObject file = JsonReport::fileFacts(line.file);
    if (loaded.firmware) {
        file.insert("version", QString::fromLatin1(loaded.firmware->version));
        file.insert("records", int(loaded.firmware->records.size()));
    }
    // Sent before the checks below, so that a refusal's error and summary still follow a "start"
    // event.
    if (json)
        json->start(QStringLiteral("station"), file, line.watch, JsonReport::settings(line.retries, line.replyWithinMs));
    if (!loaded.firmware)
        return refuse(FailureKind::File, QStringLiteral("%1: %2").arg(line.file, loaded.error), json.get());
    QString why;
    std::optional<StationWatch> watch = StationWatch::parse(line.watch, &why);
    if (!watch)
        return refuse(FailureKind::Usage, why, json.get());
    RecordLog log;
    if (!line.logFile.isEmpty() && !log.open(line.logFile, &why))
        return refuse(FailureKind::File, why, json.get());
    if (line.verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("qumo.wire.debug=true\nqumo.serial.debug=true"));

    Station::Settings settings;
    settings.baudCode = line.baudCode;
    settings.pollMs = line.pollMs;
    settings.retries = line.retries;
    settings.replyWithinMs = line.replyWithinMs;
    settings.count = line.count;
    settings.skipSame = line.skipSame;
    settings.onlyNewer = line.onlyNewer;
    settings.stationName = line.stationName.isEmpty() ? QSysInfo::machineHostName() : line.stationName;
    StationReport::Streams streams;
    streams.json = json.get();
    // Null without a record file. These are plain pointers to locals, so `json` and `log` must
    // stay declared before the report and the station, which are destroyed first.
    streams.log = log.isOpen() ? &log : nullptr;
    // Live redrawing is off in JSON mode, and otherwise needs a standard error that can redraw.
    streams.live = !json && Terminal::canRedraw(stderr);
    // The records name the file as the start line does: path, size, hash, version.
    file.remove("records");
    StationReport report(streams, file);
    Station station(*loaded.firmware, *watch, settings, report);
    return station.exec();
}
