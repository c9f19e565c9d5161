/*
 * Writes the reports of an upload run as JSON lines for a script to read. The observer methods
 * build an object, mostly on portObject's common keys, and hand it to event(), which writes it out
 * at once. The only state kept between calls is when each port last sent a progress event.
 */
#include "upload/JsonReport.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Progress events a port sends at most per second, besides its last record.
constexpr double ProgressPerSecond = 4;

// Latin-1 gives each byte one character, so bytes that are not valid UTF-8 still reach the JSON:
// 0xE9 becomes U+00E9.
QString text(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

// Whether the device answered the end-of-file record: a device that starts
// its new firmware on it may not, and a script may want to know.
QString endRecord(const PortReport& port)
{
    // Asked first, since lastRecordAnswered speaks of whatever record came last, an end record or
    // not.
    if (!port.endsWithEndRecord)
        return QStringLiteral("none");
    return port.lastRecordAnswered ? QStringLiteral("answered") : QStringLiteral("unanswered");
}

} // namespace

void JsonReport::event(const QJsonObject& object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), out);
    // Output to a pipe is buffered in blocks; without the flush a reader would get events late.
    std::fflush(out);
}

QJsonObject JsonReport::portObject(const PortReport& port)
{
    return QJsonObject{
        {"port", port.port},
        {"records", port.records},
        {"total", port.total},
        {"resends", port.resends},
        {"seconds", port.seconds},
    };
}

void JsonReport::versionKnown(const PortReport& port)
{
    event(QJsonObject{
        {"event", "version"},
        {"port", port.port},
        {"deviceVersion", text(port.versionBefore)},
        {"fileVersion", text(port.fileVersion)},
    });
}

void JsonReport::progress(const PortReport& port)
{
    double& last = lastProgressSeconds[port.port];
    // The first and last records pass; others wait for 0.25 s since this port's last event: after
    // one at 1.00 s, 1.20 s is dropped and 1.30 s is sent.
    if (port.records < port.total && port.records > 1 && port.seconds - last < 1 / ProgressPerSecond)
        return;
    last = port.seconds;
    QJsonObject object = portObject(port);
    object.insert("event", "progress");
    // 30 of 90 records in 2 s give 15 a second and 4 s left. Before any time has passed both are
    // 0, so a secondsLeft of 0 can also mean unknown.
    const double rate = port.recordSeconds > 0 ? port.records / port.recordSeconds : 0;
    object.insert("recordsPerSecond", rate);
    object.insert("secondsLeft", rate > 0 ? (port.total - port.records) / rate : 0);
    event(object);
}

void JsonReport::finished(const PortReport& port)
{
    QJsonObject object = portObject(port);
    if (port.result == PortReport::Result::Done) {
        object.insert("event", "done");
        object.insert("versionBefore", text(port.versionBefore));
        object.insert("versionAfter", text(port.versionAfter));
        object.insert("lastRecordAcknowledged", port.lastRecordAnswered);
        if (!port.versionAfter.isEmpty())
            object.insert("endRecord", endRecord(port));
        object.insert("recordSeconds", port.recordSeconds);
    } else {
        object.insert("event", "error");
        object.insert("kind", failureName(port.failure));
        object.insert("message", port.message);
    }
    event(object);
}

void JsonReport::summary(const QList<PortReport>& ports, int status)
{
    QJsonArray rows;
    for (const PortReport& port : ports) {
        QJsonObject row = portObject(port);
        // A row carries no failure kind or message; those are in the port's own error event.
        row.insert("result", port.result == PortReport::Result::Done ? "done" : "error");
        row.insert("versionBefore", text(port.versionBefore));
        row.insert("versionAfter", text(port.versionAfter));
        if (port.result == PortReport::Result::Done && !port.versionAfter.isEmpty())
            row.insert("endRecord", endRecord(port));
        rows.append(row);
    }
    event(QJsonObject{{"event", "summary"}, {"status", status}, {"ports", rows}});
}
