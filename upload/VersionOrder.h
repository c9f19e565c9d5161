// Which of two firmware versions is the later, for a warning before a
// downgrade and for the version policy. Versions are free text; only a
// leading dotted number ("1.24", "v2.0.3-rc1") is compared, numerically
// part by part.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Below zero when `a` is older than `b`, zero when their numbers are the
// same, above zero when newer; nothing when either has no number to compare.
std::optional<int> compareVersions(const QByteArray& a, const QByteArray& b);


// A version policy that decides, in place of a person's answer, to leave a
// board alone: one that already has the file's version (the same text), or
// one whose version is newer than the file's (a version without a number
// to compare is uploaded).
struct VersionPolicy {
    bool skipSame = false;
    bool onlyNewer = false;

    // Why a board reporting `deviceVersion` is not given `fileVersion`;
    // empty when it is uploaded.
    QString skipReason(const QByteArray& deviceVersion, const QByteArray& fileVersion) const;
};
