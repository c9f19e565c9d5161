#include "upload/cli/RecordLog.h"

#include <QJsonDocument>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

bool RecordLog::open(const QString& path, QString* error)
{
    file.setFileName(path);
    // Unbuffered: each line goes to the system in one write at the end of
    // the file, never split across two.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return true;
    *error = QStringLiteral("cannot open the record file %1: %2").arg(path, file.errorString());
    return false;
}

bool RecordLog::append(const QJsonObject& line, QString* error)
{
    const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    bool whole = file.write(bytes) == bytes.size();
#ifdef Q_OS_WIN
    whole = whole && ::_commit(file.handle()) == 0;
#else
    whole = whole && ::fsync(file.handle()) == 0;
#endif
    if (!whole)
        *error = QStringLiteral("cannot write to the record file %1: %2").arg(file.fileName(), file.errorString());
    return whole;
}
