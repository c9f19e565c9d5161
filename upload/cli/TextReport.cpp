#include "upload/cli/TextReport.h"

#include "protocol/HostExchange.h"
#include "upload/cli/ResultOutput.h"
#include "upload/cli/Terminal.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

constexpr int BarWidth = 24;
constexpr int RedrawMs = 100;
constexpr qsizetype LongestShownVersion = 20;
constexpr qsizetype LongestRowName = 20;
// Silence on a port's records beyond this reads as a stalled board.
constexpr double StalledSeconds = 2;
// The fields of a row; a row too wide for the terminal loses whole fields
// from its end, never part of a figure.
const QString FieldGap = QStringLiteral("  ");

QString shown(const QByteArray& version)
{
    QString text = QString::fromLatin1(version);
    return text.size() > LongestShownVersion ? text.left(LongestShownVersion - 3) + QStringLiteral("...") : text;
}

// A long device path keeps its end, which tells devices apart.
QString rowName(const QString& port)
{
    return port.size() > LongestRowName ? QStringLiteral("...") + port.right(LongestRowName - 3) : port;
}

QString minutes(double seconds)
{
    const int whole = int(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QChar('0'));
}

QString bar(const PortReport& port)
{
    const int filled = port.total > 0 ? BarWidth * port.records / port.total : 0;
    return QStringLiteral("[%1%2] %3/%4")
        .arg(QString(filled, '#'), QString(BarWidth - filled, '-'))
        .arg(port.records)
        .arg(port.total);
}

// "3 of 20" once a command or record has gone out more than once.
QString sends(const PortReport& port)
{
    return QStringLiteral("send %1 of %2").arg(port.copies).arg(port.retries);
}

QString runningText(const PortReport& port)
{
    switch (port.step) {
    case PortReport::Step::Version:
        return QStringLiteral("waiting for the bootloader (%1)").arg(sends(port));
    case PortReport::Step::AwaitingOthers:
        return QStringLiteral("device version %1; waiting for the other ports").arg(shown(port.versionBefore));
    case PortReport::Step::Confirming:
        return QStringLiteral("device version %1; waiting for your answer").arg(shown(port.versionBefore));
    case PortReport::Step::ProgrammingMode:
        return QStringLiteral("entering programming mode (%1)").arg(sends(port));
    case PortReport::Step::Erasing:
        return QStringLiteral("erasing");
    case PortReport::Step::Records:
        break;
    }
    QString text = bar(port);
    // A board that stopped answering has no time left to tell.
    if (port.quietSeconds >= StalledSeconds)
        text += QStringLiteral("  no answer for %1 s").arg(int(port.quietSeconds));
    else if (const std::optional<double> rate = port.recordRate())
        text += QStringLiteral("  %1 records/s  %2 left").arg(*rate, 0, 'f', 1).arg(minutes((port.total - port.records) / *rate));
    if (port.copies > 1)
        text += QStringLiteral("  record %1: %2").arg(port.record).arg(sends(port));
    return text;
}

// A row within `width` columns: whole fields off its end, then the bar
// (the count stays), and only a row of one field too long for any is cut.
QString fitted(QString text, int width)
{
    static const QRegularExpression barField(QStringLiteral(" \\[[#-]*\\]"));
    static const QRegularExpression afterName(QStringLiteral("^\\S+\\s+"));
    // The name's padding is no field gap.
    const qsizetype body = afterName.match(text).capturedLength();
    while (text.size() > width && text.lastIndexOf(FieldGap) > body)
        text.truncate(text.lastIndexOf(FieldGap));
    if (text.size() > width)
        text.remove(barField);
    return text.left(width);
}

// The lines a row of `length` characters takes on a terminal of `columns`,
// which wraps (and on a resize rewraps) what is wider.
int linesTaken(qsizetype length, int columns)
{
    return length == 0 ? 1 : int((length + columns - 1) / columns);
}

} // namespace

TextReport::TextReport(Streams streams) : streams(streams)
{
    sinceDraw.start();
}

void TextReport::trace(const QString& line)
{
    // On the rows' terminal a wrapped trace line would push the rows out of
    // the cursor's reach: it is cut to the width, as the rows are.
    message(streams.live ? line.left(std::max(1, streams.columns - 1)) : line, streams.progress);
}

QString TextReport::rowText(const PortReport& port)
{
    QString text;
    switch (port.result) {
    case PortReport::Result::Running:
        text = runningText(port);
        break;
    case PortReport::Result::Done:
        text = port.versionOnly ? QStringLiteral("device version %1").arg(shown(port.versionBefore))
                                : bar(port) + QStringLiteral("  done in %1 s").arg(port.recordSeconds, 0, 'f', 1);
        break;
    case PortReport::Result::Skipped:
        text = QStringLiteral("skipped, nothing sent");
        break;
    case PortReport::Result::Error:
        text = port.failure == FailureKind::Declined ? QStringLiteral("declined, nothing sent")
                                                     : QStringLiteral("failed (%1)").arg(failureName(port.failure));
        if (port.records > 0)
            text = bar(port) + FieldGap + text;
        break;
    }
    return QStringLiteral("%1 %2").arg(rowName(port.port), -8).arg(text);
}

void TextReport::message(const QString& line, std::FILE* stream)
{
    eraseRows();
    if (stream == streams.results) {
        ResultOutput::write(stream, line.toLocal8Bit() + '\n');
    } else {
        std::fprintf(stream, "%s\n", qPrintable(line));
        std::fflush(stream);
    }
    if (streams.live && !rowTexts.isEmpty())
        draw();
}

void TextReport::sent(const PortReport& port)
{
    if (streams.live)
        update(port, port.copies == 1 && !rowPorts.contains(port.port));
}

void TextReport::versionKnown(const PortReport& port)
{
    if (port.versionOnly) {
        message(QStringLiteral("%1: device version %2").arg(port.port, shown(port.versionBefore)), streams.results);
        return;
    }
    message(QStringLiteral("%1: device version %2, file version %3")
                .arg(port.port, shown(port.versionBefore), shown(port.fileVersion)),
            streams.progress);
}

void TextReport::progress(const PortReport& port)
{
    if (streams.live) {
        update(port, port.records == port.total);
        return;
    }
    // Plain lines: one at every tenth of the records.
    int& tenths = plainTenths[port.port];
    const int reached = port.total > 0 ? 10 * port.records / port.total : 10;
    if (reached == tenths)
        return;
    tenths = reached;
    message(QStringLiteral("%1: %2 of %3 records").arg(port.port).arg(port.records).arg(port.total), streams.progress);
}

void TextReport::awaitingOthers(const PortReport& port)
{
    if (streams.live)
        update(port, true);
}

void TextReport::questionAhead()
{
    // The question and its answer take the rows' place; the rows follow.
    eraseRows();
}

void TextReport::finished(const PortReport& port)
{
    if (streams.live)
        update(port, true);
    if (port.result == PortReport::Result::Error)
        message(QStringLiteral("qumo-upload: %1: %2").arg(port.port, port.message), streams.progress);
    else if (port.result == PortReport::Result::Skipped)
        message(QStringLiteral("%1: skipped: %2").arg(port.port, port.message), streams.progress);
    else if (!streams.live && !port.versionOnly)
        message(QStringLiteral("%1: done, %2 records in %3 s").arg(port.port).arg(port.records).arg(port.recordSeconds, 0, 'f', 1),
                streams.progress);
    // Under the default bound a lost reply or a busy board can cost a quiet
    // line of up to 5 s; a board known to answer sooner makes that cheap.
    constexpr double WorthSayingSeconds = 1;
    const double boundSeconds = port.replyWithinMs / 1000.0;
    if (port.result == PortReport::Result::Done && port.replyWithinMs == HostExchange::defaultTurnaroundBoundMs
        && port.quietLineSeconds >= WorthSayingSeconds)
        message(QStringLiteral("%1: %2 s of it left the line quiet in case late answers came; a board known to answer "
                               "within less than %3 s can say so with --reply-within MS")
                    .arg(port.port)
                    .arg(port.quietLineSeconds, 0, 'f', 1)
                    .arg(boundSeconds, 0, 'f', 0),
                streams.progress);
}

void TextReport::update(const PortReport& port, bool now)
{
    qsizetype row = rowPorts.indexOf(port.port);
    if (row < 0) {
        rowPorts.append(port.port);
        rowTexts.append(QString());
        row = rowPorts.size() - 1;
    }
    rowTexts[row] = rowText(port);
    if (Terminal::takeResize()) {
        streams.columns = Terminal::columns(streams.progress);
        now = true;
    }
    if (now || sinceDraw.elapsed() >= RedrawMs)
        draw();
}

int TextReport::drawnLines() const
{
    // After a resize the terminal rewraps the rows drawn at the old width.
    int lines = 0;
    for (const qsizetype length : std::as_const(drawnLengths))
        lines += linesTaken(length, std::max(1, streams.columns));
    return lines;
}

void TextReport::eraseRows()
{
    if (drawnLengths.isEmpty())
        return;
    // Up to the first row, and everything from there down cleared.
    std::fprintf(streams.progress, "\x1b[%dA\r\x1b[J", drawnLines());
    std::fflush(streams.progress);
    drawnLengths.clear();
}

void TextReport::draw()
{
    // A row as wide as the terminal would wrap, and the way back up would
    // miss a line: each stays a column short.
    const int width = std::max(1, streams.columns - 1);
    eraseRows();
    for (const QString& text : std::as_const(rowTexts)) {
        const QString row = fitted(text, width);
        std::fprintf(streams.progress, "%s\n", qPrintable(row));
        drawnLengths.append(row.size());
    }
    std::fflush(streams.progress);
    sinceDraw.restart();
}

void TextReport::summary(const QList<PortReport>& ports, int status)
{
    // The rows stay on the screen as the run left them; the table follows
    // a blank line there, and the results start with the table itself.
    if (streams.live && !rowTexts.isEmpty()) {
        draw();
        std::fprintf(streams.progress, "\n");
        std::fflush(streams.progress);
    }
    drawnLengths.clear();
    const bool info = !ports.isEmpty() && ports.first().versionOnly;
    QList<QStringList> rows{info ? QStringList{"port", "version", "result", "seconds"}
                                 : QStringList{"port", "before", "file", "result", "records", "resends", "seconds"}};
    for (const PortReport& port : ports) {
        if (info) {
            rows.append({port.port, shown(port.versionBefore),
                         port.result == PortReport::Result::Done ? QStringLiteral("done") : failureName(port.failure),
                         QString::number(port.seconds, 'f', 2)});
            continue;
        }
        QString result = port.result == PortReport::Result::Done      ? QStringLiteral("done")
                         : port.result == PortReport::Result::Skipped ? QStringLiteral("skipped")
                                                                      : failureName(port.failure);
        if (port.result == PortReport::Result::Done && port.endsWithEndRecord && port.records == port.total
            && !port.lastRecordAnswered)
            result += QStringLiteral(", end record unanswered");
        rows.append({port.port, shown(port.versionBefore), shown(port.versionAfter), result,
                     QStringLiteral("%1/%2").arg(port.records).arg(port.total), QString::number(port.resends),
                     QString::number(port.recordSeconds > 0 ? port.recordSeconds : port.seconds, 'f', 2)});
    }
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList& row : rows)
        for (qsizetype column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], row[column].size());
    QByteArray table;
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype column = 0; column < row.size(); ++column)
            line += row[column].leftJustified(widths[column] + 2);
        table += line.trimmed().toLocal8Bit() + '\n';
    }
    table += resultLine(ports, status).toLocal8Bit() + '\n';
    ResultOutput::write(streams.results, table);
    ResultOutput::sayIfLost(resultLine(ports, status));
}

QString TextReport::resultLine(const QList<PortReport>& ports, int status)
{
    const auto counted = [&](PortReport::Result result) {
        return std::count_if(ports.begin(), ports.end(), [result](const PortReport& port) { return port.result == result; });
    };
    const qsizetype skipped = counted(PortReport::Result::Skipped);
    return QStringLiteral("%1 of %2 ports succeeded%3; status %4")
        .arg(counted(PortReport::Result::Done))
        .arg(ports.size())
        .arg(skipped > 0 ? QStringLiteral(", %1 skipped").arg(skipped) : QString())
        .arg(status);
}
