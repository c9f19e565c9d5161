// --json: one JSON object per line on standard output, the events and
// fields of the schema in upload/qumo-upload-events.schema.json. A run
// starts with "start" and always ends with "summary"; between them each
// port has its version, progress and exactly one done, skipped or error.
#pragma once

#include "upload/RunObserver.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>

class JsonReport : public RunObserver {
public:
    static constexpr int SchemaVersion = 3;

    explicit JsonReport(std::FILE* out = stdout);

    // The run's first event: what it does ("upload", "info"; empty when
    // the command line made no sense), the file's facts, the ports named and
    // the settings that decide when a port gives up (settings()).
    void start(const QString& action, const QJsonObject& file = {}, const QStringList& ports = {},
               const QJsonObject& settings = {});
    static QJsonObject settings(int retries, qint64 replyWithinMs);
    // Path, size and SHA-256 of a file, as "start" carries them; what of it
    // cannot be read is left out.
    static QJsonObject fileFacts(const QString& path);
    // A run that ends before any port is opened (a usage or file error):
    // its error, then the summary.
    void endBeforePorts(FailureKind kind, const QString& message, int status);

    void sent(const PortReport&) override {}
    void versionKnown(const PortReport& port) override;
    void progress(const PortReport& port) override;
    void finished(const PortReport& port) override;
    void summary(const QList<PortReport>& ports, int status) override;

    // Any event of the schema, with "event" and "time" added.
    void event(const QString& name, QJsonObject object);

private:
    static QJsonObject portObject(const PortReport& port);

    std::FILE* out;
    QElapsedTimer clock;
    QHash<QString, double> lastProgressSeconds;
};
