/*
 * Turns a run's callbacks into JSON lines. The callbacks build an object, for a port from
 * portObject(), and pass it to event(), which stamps it with its name and the time and hands the
 * finished line to ResultOutput. The one state kept between progress events is the time of each
 * port's last one, which thins them out. start() or fileFacts() decide nothing about the run;
 * summary() takes the status it is given and works out only the failure kind that goes with it.
 */
#include "upload/cli/JsonReport.h"

#include "upload/cli/ResultOutput.h"
#include "upload/cli/TextReport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace {

// Progress events a port sends at most per second, besides its last record.
constexpr double ProgressPerSecond = 4;

// Plain decimals, never 6.2003e-05: times to the millisecond, rates and
// estimates to a tenth.
double rounded(double value, int decimals)
{
    // For 6.2504 and 3 decimals: 6250.4 rounds to 6250, which gives 6.25. Halves round away from
    // zero.
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

double seconds(double value)
{
    return rounded(value, 3);
}

// Latin-1 maps each byte to one character, so version bytes outside ASCII still make a valid
// string.
QString text(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

// Whether the device answered the end-of-file record: a device that starts
// its new firmware on it may not, and a script may want to know.
QString endRecord(const PortReport& port)
{
    if (!port.endsWithEndRecord)
        return QStringLiteral("none");
    return port.lastRecordAnswered ? QStringLiteral("answered") : QStringLiteral("unanswered");
}

// The outcome that decides a run's status, for the summary: the interrupt,
// the first failure, else a refusal to upload.
FailureKind decidingKind(const QList<PortReport>& ports)
{
    // The failure of the first port, in list order, that passes the test; None when no port does.
    const auto with = [&](auto test) {
        const auto found = std::find_if(ports.begin(), ports.end(), test);
        return found == ports.end() ? FailureKind::None : found->failure;
    };
    // The inner lambda keeps its own copy of `wanted`, because the parameter is gone by the time
    // find_if runs the test.
    const auto kind = [](FailureKind wanted) { return [wanted](const PortReport& port) { return port.failure == wanted; }; };
    if (const FailureKind interrupted = with(kind(FailureKind::Interrupted)); interrupted != FailureKind::None)
        return interrupted;
    // Declined is passed over here, so with Declined on the first port and a File failure on the
    // second the run counts as File. Only when nothing else failed does Declined decide.
    const FailureKind failed = with([](const PortReport& port) {
        return port.failure != FailureKind::None && port.failure != FailureKind::Declined;
    });
    return failed != FailureKind::None ? failed : with(kind(FailureKind::Declined));
}

} // namespace

JsonReport::JsonReport(std::FILE* out) : out(out)
{
    // Event times count from construction, so work done before start() shows in the time of the
    // first event.
    clock.start();
}

// The object comes by value, so the two keys go into a copy and the caller's object stays as it
// was. A key "event" or "time" already in it is replaced.
void JsonReport::event(const QString& name, QJsonObject object)
{
    object.insert("event", name);
    object.insert("time", seconds(clock.nsecsElapsed() / 1e9));
    // The newline goes out with the object in one write, so a reader gets a whole line at each
    // flush.
    ResultOutput::write(out, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

void JsonReport::start(const QString& action, const QJsonObject& file, const QStringList& ports,
                       const QJsonObject& settings)
{
    QJsonObject object{
        {"schemaVersion", SchemaVersion},
        {"startedAt", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {"tool", QJsonObject{{"name", "qumo-upload"}, {"version", QCoreApplication::applicationVersion()}}},
    };
    // Without an action the ports are left out too, even if the caller passed some.
    if (!action.isEmpty()) {
        object.insert("action", action);
        object.insert("ports", QJsonArray::fromStringList(ports));
    }
    if (!file.isEmpty())
        object.insert("file", file);
    if (!settings.isEmpty())
        object.insert("settings", settings);
    event(QStringLiteral("start"), object);
}

QJsonObject JsonReport::settings(int retries, qint64 replyWithinMs)
{
    return {{"retries", retries}, {"replyWithinMs", replyWithinMs}};
}

QJsonObject JsonReport::fileFacts(const QString& path)
{
    QJsonObject facts{{"path", path}};
    QFile file(path);
    // A directory or an unreadable file yields the path alone. The size waits for the hash to
    // succeed, so size and hash appear together or not at all.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return facts;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return facts;
    // A double holds whole byte counts exactly up to 2^53.
    facts.insert("size", double(file.size()));
    facts.insert("sha256", QString::fromLatin1(hash.result().toHex()));
    return facts;
}

// The summary follows with an empty port list, so a reader waiting for it as the last event gets
// it on this path too.
void JsonReport::endBeforePorts(FailureKind kind, const QString& message, int status)
{
    event(QStringLiteral("error"), QJsonObject{{"kind", failureName(kind)}, {"message", message}});
    event(QStringLiteral("summary"), QJsonObject{{"status", status}, {"kind", failureName(kind)}, {"ports", QJsonArray()}});
}

QJsonObject JsonReport::portObject(const PortReport& port)
{
    return QJsonObject{{"port", port.port}, {"device", port.device}};
}

void JsonReport::versionKnown(const PortReport& port)
{
    QJsonObject object = portObject(port);
    object.insert("versionBefore", text(port.versionBefore));
    event(QStringLiteral("version"), object);
}

void JsonReport::progress(const PortReport& port)
{
    // A port not seen before starts at 0. The reference stays good until the store below, as
    // nothing is added to the hash in between.
    double& last = lastProgressSeconds[port.port];
    // Only records between the first and the last are thinned out, to one per 0.25 s: after an
    // event at 1.0 s, one at 1.2 s is dropped and one at 1.25 s is sent. The first record passes
    // and stores its own time, so a value left from an earlier round on the same port cannot hold
    // back the new one.
    if (port.records < port.total && port.records > 1 && port.seconds - last < 1 / ProgressPerSecond)
        return;
    last = port.seconds;
    QJsonObject object = portObject(port);
    object.insert("records", port.records);
    object.insert("total", port.total);
    object.insert("resends", port.resends);
    object.insert("seconds", seconds(port.seconds));
    // Without a rate both fields are left out. With 400 of 1000 records done at 50 a second,
    // secondsLeft is 600 / 50 = 12.
    if (const std::optional<double> rate = port.recordRate()) {
        object.insert("recordsPerSecond", rounded(*rate, 1));
        object.insert("secondsLeft", rounded((port.total - port.records) / *rate, 1));
    }
    event(QStringLiteral("progress"), object);
}

void JsonReport::finished(const PortReport& port)
{
    QJsonObject object = portObject(port);
    object.insert("seconds", seconds(port.seconds));
    // A finished port carries the field even when the version is empty; a skipped or failed one
    // only when the version was learned.
    if (!port.versionBefore.isEmpty() || port.result == PortReport::Result::Done)
        object.insert("versionBefore", text(port.versionBefore));
    if (!port.versionOnly) {
        object.insert("records", port.records);
        object.insert("total", port.total);
        object.insert("resends", port.resends);
    }
    if (port.result == PortReport::Result::Skipped) {
        object.insert("message", port.message);
        event(QStringLiteral("skipped"), object);
        return;
    }
    if (port.result == PortReport::Result::Done) {
        if (!port.versionOnly) {
            object.insert("fileVersion", text(port.versionAfter));
            object.insert("recordSeconds", seconds(port.recordSeconds));
            object.insert("lastRecordAcknowledged", port.lastRecordAnswered);
            object.insert("endRecord", endRecord(port));
        }
        event(QStringLiteral("done"), object);
        return;
    }
    object.insert("kind", failureName(port.failure));
    object.insert("message", port.message);
    // Record numbers count from 1 here: 0 means the failure belongs to no record, and both fields
    // are left out.
    if (port.record > 0) {
        object.insert("record", port.record);
        object.insert("recordAddress", port.recordAddress);
    }
    event(QStringLiteral("error"), object);
}

void JsonReport::summary(const QList<PortReport>& ports, int status)
{
    QJsonArray rows;
    for (const PortReport& port : ports) {
        QJsonObject row = portObject(port);
        const bool done = port.result == PortReport::Result::Done;
        const bool skipped = port.result == PortReport::Result::Skipped;
        row.insert("result", done ? "done" : skipped ? "skipped" : "error");
        if (!done && !skipped)
            row.insert("kind", failureName(port.failure));
        if (!port.versionBefore.isEmpty() || done)
            row.insert("versionBefore", text(port.versionBefore));
        row.insert("seconds", seconds(port.seconds));
        if (!port.versionOnly) {
            row.insert("records", port.records);
            row.insert("total", port.total);
            row.insert("resends", port.resends);
        }
        if (done && !port.versionOnly) {
            row.insert("fileVersion", text(port.versionAfter));
            row.insert("endRecord", endRecord(port));
        }
        rows.append(row);
    }
    QJsonObject object{{"status", status}, {"ports", rows}};
    if (const FailureKind kind = decidingKind(ports); kind != FailureKind::None)
        object.insert("kind", failureName(kind));
    event(QStringLiteral("summary"), object);
    // Comes after the summary event, because that write may be the very one that fails.
    ResultOutput::sayIfLost(TextReport::resultLine(ports, status));
}
