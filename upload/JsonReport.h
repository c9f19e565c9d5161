// --json: one JSON object per line on standard output. Events: version,
// progress, done, error (each with its port; every port ends with exactly
// one done or error), and a closing summary.
#pragma once

#include "upload/RunObserver.h"

#include <QHash>
#include <QJsonObject>

#include <cstdio>

class JsonReport : public RunObserver {
public:
    explicit JsonReport(std::FILE* out = stdout) : out(out) {}

    void versionKnown(const PortReport& port) override;
    void progress(const PortReport& port) override;
    void finished(const PortReport& port) override;
    void summary(const QList<PortReport>& ports, int status) override;

    // An event that belongs to no port, such as a refused file.
    void event(const QJsonObject& object);

private:
    static QJsonObject portObject(const PortReport& port);

    std::FILE* out;
    QHash<QString, double> lastProgressSeconds;
};
