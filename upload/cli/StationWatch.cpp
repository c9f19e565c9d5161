#include "upload/cli/StationWatch.h"

#include "ports/PortOpenFailure.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#ifndef Q_OS_WIN
#include "ports/DeviceNode.h"
#include "ports/PosixPortNames.h"
#endif

#include <algorithm>

namespace {

#ifndef Q_OS_WIN
bool isGlob(const QString& text)
{
    return text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?')) || text.contains(QLatin1Char('['));
}
#endif

// The node behind a name, or nothing when it is not there now. A station
// takes only what may be a serial line, so that a glob never reaches a
// console or a file.
QString serialNode(const QString& path)
{
    const QString node = QFileInfo(path).canonicalFilePath();
    if (node.isEmpty())
        return QString();
#ifndef Q_OS_WIN
    if (!DeviceNode::maySerial(DeviceNode::kindOf(node)))
        return QString();
#endif
    return node;
}

} // namespace

std::optional<StationWatch> StationWatch::parse(const QStringList& texts, QString* error)
{
    static const QRegularExpression comName(QStringLiteral("^(?:COM)?\\d+$"), QRegularExpression::CaseInsensitiveOption);
    StationWatch watch;
    for (const QString& text : texts) {
        Name name{text, std::nullopt, std::nullopt, QString(), QString()};
        if (UsbIdentity::isWrittenAsOne(text) || comName.match(text).hasMatch()) {
            std::optional<PortTarget> target = PortTarget::parse(text, error);
            if (!target)
                return std::nullopt;
            name.identity = target->identity;
            if (!target->identity)
                name.comPort = target;
        } else {
#ifdef Q_OS_WIN
            *error = QStringLiteral("%1: on Windows a station watches COM numbers or USB identities").arg(text);
            return std::nullopt;
#else
            const QFileInfo path(text);
            if (isGlob(path.path())) {
                *error = QStringLiteral("%1: only the last part of a path may hold * ? [ ]").arg(text);
                return std::nullopt;
            }
            if (isGlob(path.fileName())) {
                name.folder = path.path();
                name.pattern = path.fileName();
            }
#endif
        }
        const bool twice = std::any_of(watch.names.begin(), watch.names.end(), [&](const Name& earlier) {
            return earlier.text == text;
        });
        if (twice) {
            *error = QStringLiteral("%1 is named twice").arg(text);
            return std::nullopt;
        }
        watch.names.append(name);
    }
    return watch;
}

QList<StationPorts::Found> StationWatch::present()
{
    listing.reset();
    const bool wantsListing = std::any_of(names.begin(), names.end(), [](const Name& name) { return name.identity.has_value(); });
    const QList<PortListing::Entry> entries = wantsListing ? PortListing::entries() : QList<PortListing::Entry>();
    QList<Found> found;
    const auto add = [this, &found](const PortTarget& target, const QString& device) {
        if (device.isEmpty())
            return;
        if (std::any_of(found.begin(), found.end(), [&](const Found& each) { return each.device == device; }))
            return;
        targets.insert(device, target);
        found.append({{target.shown, target.number, target.devicePath}, device, QString(), QString()});
    };
    for (const Name& name : names) {
        if (name.identity) {
            // A model's identity may match every adapter on the line: each is watched.
            for (const PortListing::Entry& entry : name.identity->matching(entries)) {
#ifdef Q_OS_WIN
                PortTarget target{entry.device, entry.comNumbers.value(0), QString(), name.identity};
                add(target, entry.device);
#else
                PortTarget target{entry.device, 0, entry.device, name.identity};
                add(target, serialNode(entry.device));
#endif
            }
        } else if (name.comPort) {
            PortTarget target = *name.comPort;
#ifdef Q_OS_WIN
            add(target, target.shown);
#else
            // The link of the ports folder is read again at every scan.
            target.devicePath = QString::fromStdString(portio::devicePath(target.number));
            add(target, serialNode(target.devicePath));
#endif
        } else if (!name.pattern.isEmpty()) {
            const QDir folder(name.folder);
            const QStringList matches = folder.entryList({name.pattern}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                                                         QDir::Name);
            for (const QString& match : matches) {
                const QString path = folder.filePath(match);
                add(PortTarget{path, 0, path, std::nullopt}, serialNode(path));
            }
        } else {
            add(PortTarget{name.text, 0, name.text, std::nullopt}, serialNode(name.text));
        }
    }
    return found;
}

void StationWatch::describe(Found& found)
{
    if (!listing)
        listing = PortListing::entries();
    for (const PortListing::Entry& entry : *listing) {
        if (entry.device == found.device || QFileInfo(entry.device).canonicalFilePath() == found.device) {
            found.usb = entry.usb;
            found.serialNumber = entry.serialNumber;
        }
    }
}

QString StationWatch::openFailureReason(const Found& found, const portio::Error& failure)
{
    return ::openFailureReason(targets.value(found.device), failure);
}
