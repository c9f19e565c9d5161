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
    }
    return QString();
}

int exitStatus(const QList<FailureKind>& outcomes, int interruptSignal)
{
    if (outcomes.contains(FailureKind::Interrupted))
        return 128 + interruptSignal;
    const bool anyFailed = std::any_of(outcomes.begin(), outcomes.end(),
                                       [](FailureKind kind) { return kind != FailureKind::None; });
    return anyFailed ? 1 : 0;
}
