#include "upload/cli/StationReport.h"

#include <QJsonArray>
#include <QJsonObject>

StationReport::StationReport(Streams streams, QJsonObject file) : streams(streams), file(std::move(file))
{
    clock.start();
}

QString StationReport::tallyText(const StationTally& tally)
{
    QString text = QStringLiteral("passed %1  failed %2  skipped %3").arg(tally.passed).arg(tally.failed).arg(tally.skipped);
    if (tally.expected > 0)
        text += QStringLiteral("  of %1").arg(tally.expected);
    const int boards = tally.passed + tally.failed + tally.skipped;
    // An hourly rate from a minute's work or less would mislead.
    if (boards > 0 && tally.hours * 60 >= 1)
        text += QStringLiteral("  %1 boards an hour").arg(qRound(boards / tally.hours));
    return text;
}

void StationReport::say(const QString& line, std::FILE* stream)
{
    if (!drawn.isEmpty()) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        drawn.clear();
    }
    std::fprintf(stream, "%s\n", qPrintable(line));
    std::fflush(stream);
    drawTally();
}

void StationReport::drawTally()
{
    if (!streams.live)
        return;
    const QString line = tallyText(last)
        + QStringLiteral("  |  uploading %1, waiting on %2 %3").arg(last.uploading).arg(last.waiting).arg(last.waiting == 1 ? "port" : "ports");
    if (line == drawn)
        return;
    std::fprintf(stderr, "\r\x1b[K%s", qPrintable(line));
    std::fflush(stderr);
    drawn = line;
}

void StationReport::boardStarted(const QString& port, const QByteArray& versionBefore)
{
    if (streams.json)
        return;
    if (streams.live)
        say(QStringLiteral("%1: a board with version %2").arg(port, QString::fromLatin1(versionBefore)), stderr);
}

void StationReport::boardEnded(const BoardRecord& board)
{
    const QJsonObject line = board.toJson(file, clock.elapsed() / 1000.0);
    if (streams.log && !failedLog) {
        QString why;
        if (!streams.log->append(line, &why)) {
            failedLog = true;
            say(QStringLiteral("qumo-upload: %1; the station stops").arg(why), stderr);
        }
    }
    if (streams.json) {
        streams.json->event(QStringLiteral("board"), line);
        return;
    }
    QString text = QStringLiteral("board %1 on %2: %3").arg(board.board).arg(board.port, BoardRecord::resultName(board.result));
    if (board.result == BoardRecord::Result::Passed) {
        text += QStringLiteral(", %1 records in %2 s, version %3 -> %4")
                    .arg(board.total)
                    .arg(board.seconds, 0, 'f', 1)
                    .arg(QString::fromLatin1(board.versionBefore),
                         board.versionAfter ? QString::fromLatin1(*board.versionAfter) : QStringLiteral("(not read back)"));
    } else {
        text += QStringLiteral(" (%1)").arg(board.message);
    }
    say(text, stdout);
}

void StationReport::portMessage(const QString& port, const QString& message)
{
    if (streams.json)
        return;
    say(QStringLiteral("%1: %2").arg(port, message), stderr);
}

void StationReport::tallyChanged(const StationTally& tally)
{
    last = tally;
    drawTally();
}

void StationReport::ended(const StationTally& tally, int status, FailureKind kind)
{
    last = tally;
    if (streams.json) {
        const QJsonObject boards{{"passed", tally.passed}, {"failed", tally.failed}, {"skipped", tally.skipped}};
        QJsonObject summary{{"status", status}, {"ports", QJsonArray()}, {"boards", boards}};
        if (kind != FailureKind::None)
            summary.insert("kind", failureName(kind));
        streams.json->event(QStringLiteral("summary"), summary);
        return;
    }
    if (!drawn.isEmpty()) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        drawn.clear();
    }
    std::fprintf(stdout, "%s\n", qPrintable(tallyText(tally)));
    std::fflush(stdout);
}
