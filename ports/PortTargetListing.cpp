// PortTarget::resolveAll, built with the listing that it asks, so that the
// rest of PortTarget needs no system enumerator.
#include "ports/PortTarget.h"

#include "ports/PortListing.h"

#include <algorithm>

bool PortTarget::resolveAll(QList<PortTarget>& targets, QString* error)
{
    if (std::none_of(targets.begin(), targets.end(), [](const PortTarget& target) { return target.identity.has_value(); }))
        return true;
    const QList<PortListing::Entry> entries = PortListing::entries();
    QList<PortTarget> checked;
    for (PortTarget& target : targets) {
        if (!target.resolve(entries, error) || !namedOnce(checked, target, error))
            return false;
        checked.append(target);
    }
    return true;
}
