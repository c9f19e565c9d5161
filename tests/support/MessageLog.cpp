/*
 * Collects Qt's messages in one static list, since a message handler is a plain function with no
 * object. Constructing a log empties that list. Destroying it restores the earlier handler, so two
 * logs should not overlap.
 */
#include "MessageLog.h"

MessageLog::MessageLog(const QString& rules)
{
    captured.clear();
    QLoggingCategory::setFilterRules(rules);
    previous = qInstallMessageHandler(&MessageLog::keep);
}

MessageLog::~MessageLog()
{
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
}

QStringList MessageLog::of(const QString& category) const
{
    QStringList messages;
    for (const auto& [from, text] : captured)
        if (from == category)
            messages << text;
    return messages;
}

void MessageLog::keep(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    captured.append({QString::fromLatin1(context.category), message});
}
