/*
 * Runs the command-line uploader as a child process and turns its end into a status, raw output
 * and parsed events. start() and finish() are the two halves of run(), so a test can act while the
 * program is running. events() parses the stored output afresh on each call, and the filtering
 * overload goes through the same parse.
 */
#include "UploadProcess.h"

#include <QJsonDocument>
#include <QTest>

QString UploadProcess::program()
{
    return QStringLiteral(QUMO_UPLOAD);
}

void UploadProcess::start(QProcess& process, const QStringList& arguments)
{
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program(), arguments);
    process.waitForStarted();
}

UploadProcess UploadProcess::finish(QProcess& process, int timeoutMs)
{
    UploadProcess result;
    // After a timeout the process is killed; a killed or crashed process gives status -1 instead
    // of an exit code.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

UploadProcess UploadProcess::run(const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    start(process, arguments);
    return finish(process, timeoutMs);
}

QList<QJsonObject> UploadProcess::events() const
{
    QList<QJsonObject> objects;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            // qFail() records the failure but does not leave the function, hence the return of an
            // empty list.
            QTest::qFail(qPrintable("not a JSON object: " + QString::fromUtf8(line)), __FILE__, __LINE__);
            return {};
        }
        objects.append(document.object());
    }
    return objects;
}

QList<QJsonObject> UploadProcess::events(const QString& event, const QString& port) const
{
    QList<QJsonObject> found;
    for (const QJsonObject& object : events())
        if (object.value("event").toString() == event && (port.isEmpty() || object.value("port").toString() == port))
            found.append(object);
    return found;
}
