/*
 * Turns the outcome of one board into a JSON object. The main facts are always present, while
 * optional ones get a key only when they apply, so a reader must allow for missing keys.
 */
#include "upload/BoardRecord.h"

#include <cmath>

namespace {

// Seconds as a person reads them: milliseconds at most.
double rounded(double seconds)
{
    // For example, 1.23456 becomes 1235 thousandths and then 1.235.
    return std::round(seconds * 1000) / 1000;
}

} // namespace

QString BoardRecord::resultName(Result result)
{
    switch (result) {
    case Result::Passed:
        return QStringLiteral("passed");
    case Result::Failed:
        return QStringLiteral("failed");
    case Result::Skipped:
        return QStringLiteral("skipped");
    }
    return QString();
}

QJsonObject BoardRecord::toJson(const QJsonObject& file, double time) const
{
    QJsonObject object{
        {"event", "board"},
        {"time", rounded(time)},
        {"at", at.toUTC().toString(Qt::ISODateWithMs)},
        {"station", station},
        {"board", board},
        {"port", port},
        {"device", device},
        {"file", file},
        {"result", resultName(result)},
        {"records", records},
        {"total", total},
        {"resends", resends},
        {"seconds", rounded(seconds)},
    };
    if (!usb.isEmpty())
        object.insert("usb", usb);
    if (!serialNumber.isEmpty())
        object.insert("serialNumber", serialNumber);
    if (!versionBefore.isEmpty())
        object.insert("versionBefore", QString::fromLatin1(versionBefore));
    // Tests for presence, not for content, so an empty answer still gets its key.
    if (versionAfter)
        object.insert("versionAfter", QString::fromLatin1(*versionAfter));
    // A skipped board gets a message too, but no kind, which belongs to failures alone.
    if (result != Result::Passed)
        object.insert("message", message);
    if (result == Result::Failed)
        object.insert("kind", failureName(failure));
    return object;
}
