/*
 * Turns failure kinds into their names and a list of outcomes into one exit status. failureNames()
 * walks the enum through failureName(), so both give the same words.
 */
#include "upload/FailureKind.h"

#include <algorithm>

QString failureName(FailureKind kind)
{
    switch (kind) {
    case FailureKind::None:
        break;
    case FailureKind::Open:
        return QStringLiteral("open");
    case FailureKind::Silent:
        return QStringLiteral("silent");
    case FailureKind::Rejected:
        return QStringLiteral("rejected");
    case FailureKind::Unplugged:
        return QStringLiteral("unplugged");
    case FailureKind::Write:
        return QStringLiteral("write");
    case FailureKind::Declined:
        return QStringLiteral("declined");
    case FailureKind::Interrupted:
        return QStringLiteral("interrupted");
    case FailureKind::Usage:
        return QStringLiteral("usage");
    case FailureKind::File:
        return QStringLiteral("file");
    }
    return QString();
}

QStringList failureNames()
{
    QStringList names;
    // This relies on Open being the first kind after None and File the last; a kind added after
    // File would be missed.
    for (int kind = int(FailureKind::Open); kind <= int(FailureKind::File); ++kind)
        names.append(failureName(FailureKind(kind)));
    return names;
}

int exitStatus(const QList<FailureKind>& outcomes, int interruptSignal)
{
    // The order of the tests is the ranking: Declined with Open gives 1, Declined with None gives
    // 3, and an empty list gives 0.
    if (outcomes.contains(FailureKind::Interrupted))
        return 128 + interruptSignal;
    if (outcomes.contains(FailureKind::Usage) || outcomes.contains(FailureKind::File))
        return 2;
    const bool failed = std::any_of(outcomes.begin(), outcomes.end(), [](FailureKind kind) {
        return kind != FailureKind::None && kind != FailureKind::Declined;
    });
    if (failed)
        return 1;
    return outcomes.contains(FailureKind::Declined) ? 3 : 0;
}
