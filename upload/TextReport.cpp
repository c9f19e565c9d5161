/*
 * Turns port reports into text for a person: rows redrawn in place on a live terminal, plain lines
 * elsewhere, and a closing table. An event that moves a row goes through update(), which stores
 * the text, and draw(), which writes all rows but not more often than RedrawMs unless asked to at
 * once. rowPorts and rowTexts run in parallel, and drawnRows counts the lines standing above the
 * cursor. Other output must go through message() or follow eraseRows(), since a stray line would
 * make the next redraw start from the wrong place.
 */
#include "upload/TextReport.h"

#include <algorithm>

namespace {

constexpr int BarWidth = 24;
constexpr int RedrawMs = 100;
constexpr qsizetype LongestShownVersion = 20;
constexpr qsizetype LongestRowName = 20;

// Latin-1 gives one character for each byte, so the limit counts bytes. A version of 25 bytes
// shows its first 17 and three dots, 20 in all.
QString shown(const QByteArray& version)
{
    QString text = QString::fromLatin1(version);
    return text.size() > LongestShownVersion ? text.left(LongestShownVersion - 3) + QStringLiteral("...") : text;
}

// A long device path keeps its end, which tells devices apart.
QString rowName(const QString& port)
{
    // The dots count towards the limit: of 30 characters the last 17 remain.
    return port.size() > LongestRowName ? QStringLiteral("...") + port.right(LongestRowName - 3) : port;
}

QString minutes(double seconds)
{
    // Rounding comes before the split, so 59.6 becomes 60 and reads 1:00, not 0:60. Minutes run on
    // past an hour: 3700 seconds read 61:40.
    const int whole = int(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QChar('0'));
}

QString bar(const PortReport& port)
{
    // Division rounds down, so the bar is full only at the last record: 199 of 200 gives 24 * 199
    // / 200 = 23 marks. A total of 0 leaves it empty instead of dividing by zero.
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
    case PortReport::Step::Confirming:
        return QStringLiteral("device version %1; waiting for your answer").arg(shown(port.versionBefore));
    case PortReport::Step::ProgrammingMode:
        return QStringLiteral("entering programming mode (%1)").arg(sends(port));
    case PortReport::Step::Erasing:
        return QStringLiteral("erasing");
    case PortReport::Step::Records:
        break;
    }
    // The rate is 0 until record time has been counted, and the time left is then omitted, as it
    // divides by the rate. 200 of 600 records in 10 seconds make 20.0 a second, and 400 / 20 gives
    // 0:20 left.
    const double rate = port.recordSeconds > 0 ? port.records / port.recordSeconds : 0;
    QString text = bar(port) + QStringLiteral("  %1 records/s").arg(rate, 0, 'f', 1);
    if (rate > 0)
        text += QStringLiteral("  %1 left").arg(minutes((port.total - port.records) / rate));
    if (port.copies > 1)
        text += QStringLiteral("  record %1: %2").arg(port.record).arg(sends(port));
    return text;
}

} // namespace

TextReport::TextReport(Streams streams) : streams(streams)
{
    sinceDraw.start();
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
                                : bar(port) + QStringLiteral("  done in %1 s").arg(port.seconds, 0, 'f', 1);
        break;
    case PortReport::Result::Error:
        text = QStringLiteral("failed (%1)").arg(failureName(port.failure));
        if (port.records > 0)
            text = bar(port) + QStringLiteral("  ") + text;
        break;
    }
    return QStringLiteral("%1 %2").arg(rowName(port.port), -8).arg(text);
}

// Lifts the live rows away, prints the line where they stood and draws them again beneath it. The
// flush must precede draw(): `stream` may be buffered apart from the rows' stream, and the line
// could come out after them.
void TextReport::message(const QString& line, std::FILE* stream)
{
    eraseRows();
    std::fprintf(stream, "%s\n", qPrintable(line));
    std::fflush(stream);
    if (streams.live && !rowTexts.isEmpty())
        draw();
}

void TextReport::sent(const PortReport& port)
{
    // The first command to a new port draws its row at once; later sends wait for the redraw
    // interval.
    if (streams.live)
        update(port, port.copies == 1 && !rowPorts.contains(port.port));
}

void TextReport::versionKnown(const PortReport& port)
{
    // When only the version is wanted it is the run's result, so it goes to the results stream.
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
        // The last record is drawn without waiting, or the interval could leave the bar short of
        // full.
        update(port, port.records == port.total);
        return;
    }
    // Plain lines: one at every tenth of the records.
    int& tenths = plainTenths[port.port];
    // Of 250 records, record 25 reaches tenth 1 and prints, while 26 to 49 stay silent. A port's
    // entry starts at 0, so nothing prints before the first tenth. Short files skip tenths: 1 of 5
    // goes straight to 2.
    const int reached = port.total > 0 ? 10 * port.records / port.total : 10;
    if (reached == tenths)
        return;
    tenths = reached;
    message(QStringLiteral("%1: %2 of %3 records").arg(port.port).arg(port.records).arg(port.total), streams.progress);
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
    else if (!streams.live && !port.versionOnly)
        message(QStringLiteral("%1: done, %2 records in %3 s").arg(port.port).arg(port.records).arg(port.seconds, 0, 'f', 1),
                streams.progress);
}

// The text is stored even when nothing is drawn, so the next draw() for whichever port shows the
// latest of each. Rows are appended and never removed, so a redraw covers all the lines drawn
// before.
void TextReport::update(const PortReport& port, bool now)
{
    qsizetype row = rowPorts.indexOf(port.port);
    if (row < 0) {
        rowPorts.append(port.port);
        rowTexts.append(QString());
        row = rowPorts.size() - 1;
    }
    rowTexts[row] = rowText(port);
    if (now || sinceDraw.elapsed() >= RedrawMs)
        draw();
}

void TextReport::eraseRows()
{
    // Terminals take a move up by 0 as a move by 1, so printing the sequence with no rows drawn
    // would clear the line above.
    if (drawnRows == 0)
        return;
    // Up to the first row, and everything from there down cleared.
    std::fprintf(streams.progress, "\x1b[%dA\r\x1b[J", drawnRows);
    std::fflush(streams.progress);
    drawnRows = 0;
}

void TextReport::draw()
{
    // A row as wide as the terminal would wrap, and the way back up would
    // miss a line: each stays a column short.
    const int width = std::max(1, streams.columns - 1);
    if (drawnRows > 0)
        std::fprintf(streams.progress, "\x1b[%dA", drawnRows);
    // Each line is cleared first, as a shorter text would leave the end of the old one. The
    // newline after the last row puts the cursor where the next move up counts from.
    for (const QString& text : std::as_const(rowTexts))
        std::fprintf(streams.progress, "\r\x1b[K%s\n", qPrintable(text.left(width)));
    std::fflush(streams.progress);
    drawnRows = int(rowTexts.size());
    sinceDraw.restart();
}

void TextReport::summary(const QList<PortReport>& ports, int status)
{
    // Shows the updates that the redraw interval held back.
    if (streams.live && !rowTexts.isEmpty())
        draw();
    // The rows stay on the screen as the run left them; the table follows.
    drawnRows = 0;
    QList<QStringList> rows{{"port", "before", "file", "result", "records", "resends", "seconds"}};
    for (const PortReport& port : ports) {
        QString result = port.result == PortReport::Result::Done ? QStringLiteral("done") : failureName(port.failure);
        // Such a port still counts as done; the note only tells that the last reply did not come.
        if (port.result == PortReport::Result::Done && port.endsWithEndRecord && port.records == port.total
            && !port.lastRecordAnswered)
            result += QStringLiteral(", end record unanswered");
        rows.append({port.port, shown(port.versionBefore), shown(port.versionAfter), result,
                     QStringLiteral("%1/%2").arg(port.records).arg(port.total), QString::number(port.resends),
                     QString::number(port.seconds, 'f', 2)});
    }
    // The heading is the first row and sets the number of columns, so a row with more cells would
    // index past the end of widths.
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList& row : rows)
        for (qsizetype column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], row[column].size());
    std::FILE* out = streams.results;
    std::fprintf(out, "\n");
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype column = 0; column < row.size(); ++column)
            line += row[column].leftJustified(widths[column] + 2);
        std::fprintf(out, "%s\n", qPrintable(line.trimmed()));
    }
    const qsizetype failed = std::count_if(ports.begin(), ports.end(),
                                           [](const PortReport& port) { return port.result != PortReport::Result::Done; });
    std::fprintf(out, "%lld of %lld ports succeeded; status %d\n", static_cast<long long>(ports.size() - failed),
                 static_cast<long long>(ports.size()), status);
    std::fflush(out);
}
