/*
 * Reduces each version text to the numbers of its leading dotted part and compares the two lists
 * place by place. The policy tries the same text first, then a higher number on the board; the
 * first that applies gives the reason to skip.
 */
#include "upload/VersionOrder.h"

#include <QList>

#include <algorithm>
#include <cctype>

namespace {

// The parts of a leading dotted number; empty when the text has none.
QList<quint64> numberParts(const QByteArray& version)
{
    QByteArray text = version.trimmed();
    if (text.startsWith('v') || text.startsWith('V'))
        text.remove(0, 1);
    QList<quint64> parts;
    qsizetype at = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        // Once at the largest value, a part stays there however many digits follow, so it cannot
        // wrap to a small number.
        quint64 part = 0;
        // Digits beyond what fits compare as the largest part.
        for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at)
            part = part > (~quint64(0) - 9) / 10 ? ~quint64(0) : part * 10 + quint64(text[at] - '0');
        parts.append(part);
        // A dot counts only with a digit after it: "v2.0.3-rc1" gives 2, 0, 3 and "1." gives 1.
        if (at + 1 < text.size() && text[at] == '.' && std::isdigit(static_cast<unsigned char>(text[at + 1])))
            ++at;
        else
            break;
    }
    return parts;
}

} // namespace

std::optional<int> compareVersions(const QByteArray& a, const QByteArray& b)
{
    const QList<quint64> left = numberParts(a);
    const QList<quint64> right = numberParts(b);
    if (left.isEmpty() || right.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        // A missing part counts as zero: "1.2" equals "1.2.0", and "1.10" is above "1.9".
        const quint64 l = left.value(i, 0);
        const quint64 r = right.value(i, 0);
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

QString VersionPolicy::skipReason(const QByteArray& deviceVersion, const QByteArray& fileVersion) const
{
    if (skipSame && deviceVersion.trimmed() == fileVersion.trimmed())
        return QStringLiteral("the board already has version %1").arg(QString::fromLatin1(deviceVersion));
    // Without a number on either side the order is unknown, and value_or(0) lets the upload go on.
    if (onlyNewer && compareVersions(deviceVersion, fileVersion).value_or(0) > 0)
        return QStringLiteral("the board has version %1, newer than the file's %2")
            .arg(QString::fromLatin1(deviceVersion), QString::fromLatin1(fileVersion));
    return QString();
}
