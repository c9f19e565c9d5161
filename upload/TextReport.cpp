#include "upload/TextReport.h"

#include <algorithm>

namespace {

constexpr int BarWidth = 24;
constexpr int RedrawMs = 100;
constexpr qsizetype LongestShownVersion = 20;

QString shown(const QByteArray& version)
{
    QString text = QString::fromLatin1(version);
    return text.size() > LongestShownVersion ? text.left(LongestShownVersion - 3) + QStringLiteral("...") : text;
}

QString minutes(double seconds)
{
    const int whole = int(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QChar('0'));
}

} // namespace

TextReport::TextReport(bool redraw, std::FILE* out, std::FILE* errors) : redraw(redraw), out(out), errors(errors)
{
    sinceDraw.start();
}

void TextReport::print(const QString& line)
{
    std::fprintf(out, "%s\n", qPrintable(line));
    std::fflush(out);
}

QString TextReport::progressLine(const PortReport& port)
{
    const int filled = port.total > 0 ? BarWidth * port.records / port.total : 0;
    const double rate = port.recordSeconds > 0 ? port.records / port.recordSeconds : 0;
    QString line = QStringLiteral("%1 [%2%3] %4/%5")
                       .arg(port.port, -8)
                       .arg(QString(filled, '#'), QString(BarWidth - filled, '-'))
                       .arg(port.records)
                       .arg(port.total);
    switch (port.result) {
    case PortReport::Result::Running:
        line += QStringLiteral("  %1 records/s").arg(rate, 0, 'f', 1);
        if (rate > 0)
            line += QStringLiteral("  %1 left").arg(minutes((port.total - port.records) / rate));
        break;
    case PortReport::Result::Done:
        line += QStringLiteral("  done in %1 s").arg(port.seconds, 0, 'f', 1);
        break;
    case PortReport::Result::Error:
        line += QStringLiteral("  failed (%1)").arg(failureName(port.failure));
        break;
    }
    return line;
}

void TextReport::versionKnown(const PortReport& port)
{
    print(QStringLiteral("%1: device version %2, file version %3")
              .arg(port.port, shown(port.versionBefore), shown(port.fileVersion)));
}

void TextReport::progress(const PortReport& port)
{
    if (redraw) {
        update(port, port.records == port.total);
        return;
    }
    // Plain lines: one at every tenth of the records.
    int& tenths = plainTenths[port.port];
    const int reached = port.total > 0 ? 10 * port.records / port.total : 10;
    if (reached == tenths)
        return;
    tenths = reached;
    print(QStringLiteral("%1: %2 of %3 records").arg(port.port).arg(port.records).arg(port.total));
}

void TextReport::finished(const PortReport& port)
{
    const QString error = QStringLiteral("qumo-upload: %1: %2").arg(port.port, port.message);
    const bool failed = port.result == PortReport::Result::Error;
    if (redraw && rowPorts.contains(port.port)) {
        update(port, true);
        if (failed)
            laterErrors.append(error);
        return;
    }
    if (failed) {
        std::fprintf(errors, "%s\n", qPrintable(error));
        std::fflush(errors);
    } else if (port.total > 0 && port.records > 0) {
        print(QStringLiteral("%1: done, %2 records in %3 s").arg(port.port).arg(port.records).arg(port.seconds, 0, 'f', 1));
    }
}

void TextReport::update(const PortReport& port, bool now)
{
    qsizetype row = rowPorts.indexOf(port.port);
    if (row < 0) {
        rowPorts.append(port.port);
        rowTexts.append(QString());
        row = rowPorts.size() - 1;
    }
    rowTexts[row] = progressLine(port);
    if (now || sinceDraw.elapsed() >= RedrawMs)
        draw();
}

void TextReport::draw()
{
    // Back to the first line drawn, then every line again, cleared first.
    if (drawnRows > 0)
        std::fprintf(out, "\x1b[%dA", drawnRows);
    for (const QString& text : rowTexts)
        std::fprintf(out, "\r\x1b[K%s\n", qPrintable(text));
    std::fflush(out);
    drawnRows = int(rowTexts.size());
    sinceDraw.restart();
}

void TextReport::summary(const QList<PortReport>& ports, int status)
{
    if (redraw && !rowTexts.isEmpty())
        draw();
    for (const QString& error : std::as_const(laterErrors))
        std::fprintf(errors, "%s\n", qPrintable(error));
    std::fflush(errors);
    QList<QStringList> rows{{"port", "before", "after", "result", "records", "resends", "seconds"}};
    for (const PortReport& port : ports) {
        QString result = port.result == PortReport::Result::Done ? QStringLiteral("done") : failureName(port.failure);
        if (port.result == PortReport::Result::Done && port.endsWithEndRecord && port.records == port.total
            && !port.lastRecordAnswered)
            result += QStringLiteral(", end record unanswered");
        rows.append({port.port, shown(port.versionBefore), shown(port.versionAfter), result,
                     QStringLiteral("%1/%2").arg(port.records).arg(port.total), QString::number(port.resends),
                     QString::number(port.seconds, 'f', 2)});
    }
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList& row : rows)
        for (qsizetype column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], row[column].size());
    std::fprintf(out, "\n");
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype column = 0; column < row.size(); ++column)
            line += row[column].leftJustified(widths[column] + 2);
        print(line.trimmed());
    }
    const qsizetype failed = std::count_if(ports.begin(), ports.end(),
                                           [](const PortReport& port) { return port.result != PortReport::Result::Done; });
    print(QStringLiteral("%1 of %2 ports succeeded; status %3").arg(ports.size() - failed).arg(ports.size()).arg(status));
}
