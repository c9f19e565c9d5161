// Progress and results for a person: on a terminal one line per port,
// redrawn in place (bar, records done of total, records per second, time
// left); elsewhere plain lines. A table of every port closes the run.
// Failures go to standard error, on a terminal once the lines stop moving.
#pragma once

#include "upload/RunObserver.h"

#include <QElapsedTimer>
#include <QHash>
#include <QStringList>

#include <cstdio>

class TextReport : public RunObserver {
public:
    TextReport(bool redraw, std::FILE* out = stdout, std::FILE* errors = stderr);

    void versionKnown(const PortReport& port) override;
    void progress(const PortReport& port) override;
    void finished(const PortReport& port) override;
    void summary(const QList<PortReport>& ports, int status) override;

private:
    void print(const QString& line);
    void update(const PortReport& port, bool now);
    void draw();
    static QString progressLine(const PortReport& port);

    bool redraw;
    std::FILE* out;
    std::FILE* errors;
    // The ports whose lines are redrawn, in order, and their texts.
    QStringList rowPorts;
    QStringList rowTexts;
    int drawnRows = 0;
    QElapsedTimer sinceDraw;
    QStringList laterErrors;
    QHash<QString, int> plainTenths;
};
