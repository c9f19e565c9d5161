// qumo-upload as a process of its own, run to its end, with what it printed.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>

struct UploadProcess {
    // The program's path.
    static QString program();
    // Runs it with standard input closed (no terminal).
    static UploadProcess run(const QStringList& arguments, int timeoutMs = 120000);
    // Starts it and leaves it running.
    static void start(QProcess& process, const QStringList& arguments);
    static UploadProcess finish(QProcess& process, int timeoutMs = 120000);

    int status = -1;
    QByteArray out;
    QByteArray err;

    // Standard output as JSON objects, one a line; a line that is no JSON
    // object fails the test that asked.
    QList<QJsonObject> events() const;
    // The events of one kind for one port ("" for any port).
    QList<QJsonObject> events(const QString& event, const QString& port = QString()) const;
};
