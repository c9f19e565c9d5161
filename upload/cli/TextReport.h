// Progress and results for a person. On a terminal every port has a live
// row from its first byte (waiting for the bootloader, the bar with records
// done, rate and time left), redrawn in place; messages print above the
// rows and are never drawn over. Elsewhere plain lines. Progress and
// messages go to standard error; the closing table of every port, the
// result, to standard output.
#pragma once

#include "upload/RunObserver.h"

#include <QElapsedTimer>
#include <QHash>
#include <QStringList>

#include <cstdio>

class TextReport : public RunObserver {
public:
    struct Streams {
        std::FILE* progress = stderr;
        std::FILE* results = stdout;
        bool live = false; // rows redrawn in place on `progress`
        int columns = 80;  // of the terminal behind `progress`
    };

    explicit TextReport(Streams streams);

    // A line of the driver's trace (-v), above the rows.
    void trace(const QString& line);

    void sent(const PortReport& port) override;
    void versionKnown(const PortReport& port) override;
    void progress(const PortReport& port) override;
    void awaitingOthers(const PortReport& port) override;
    void questionAhead() override;
    void finished(const PortReport& port) override;
    void summary(const QList<PortReport>& ports, int status) override;
    // "2 of 3 ports succeeded; status 1", "1 of 3 ports succeeded, 2 skipped; status 0"
    static QString resultLine(const QList<PortReport>& ports, int status);

private:
    // A line above the rows on `stream`, which may share the rows' terminal.
    void message(const QString& line, std::FILE* stream);
    void update(const PortReport& port, bool now);
    void eraseRows();
    int drawnLines() const;
    void draw();
    static QString rowText(const PortReport& port);

    Streams streams;
    // The ports' rows, in the order they first sent, and their texts.
    QStringList rowPorts;
    QStringList rowTexts;
    // The lengths of the rows on the screen, as drawn.
    QList<qsizetype> drawnLengths;
    QElapsedTimer sinceDraw;
    QHash<QString, int> plainTenths;
};
