// Turns logging categories on by rules and collects every message, with its
// category, for as long as it lives.
#pragma once

#include <QList>
#include <QLoggingCategory>
#include <QStringList>

#include <utility>

class MessageLog {
public:
    explicit MessageLog(const QString& rules);
    ~MessageLog();
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    QStringList of(const QString& category) const;
    QStringList ofQumo() const { return of("qumo.serial") + of("qumo.wire"); }

private:
    static void keep(QtMsgType, const QMessageLogContext& context, const QString& message);

    static inline QList<std::pair<QString, QString>> captured;
    QtMessageHandler previous = nullptr;
};
