// Which of two firmware versions is the later, for a warning before a
// downgrade. Versions are free text; only a leading dotted number
// ("1.24", "v2.0.3-rc1") is compared, numerically part by part.
#pragma once

#include <QByteArray>

#include <optional>

// Below zero when `a` is older than `b`, zero when their numbers are the
// same, above zero when newer; nothing when either has no number to compare.
std::optional<int> compareVersions(const QByteArray& a, const QByteArray& b);
