// The ports a station watches, as -p names them: COM numbers, device paths,
// /dev/serial/by-id names or globs of them, USB identities. Each scan says
// which devices they reach at that moment; nothing else is ever watched.
#pragma once

#include "ports/PortListing.h"
#include "ports/PortTarget.h"
#include "upload/Station.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class StationWatch : public StationPorts {
public:
    // Nothing when a name makes no sense; `error` then says why.
    static std::optional<StationWatch> parse(const QStringList& names, QString* error);

    QList<Found> present() override;
    void describe(Found& found) override;
    QString openFailureReason(const Found& found, const portio::Error& failure) override;

private:
    struct Name {
        QString text;
        std::optional<PortTarget> comPort; // a COM number
        std::optional<UsbIdentity> identity;
        QString folder; // a glob: the folder, and the pattern of names in it
        QString pattern;
    };

    QList<Name> names;
    // The port each device was last reached as, for the words when it does
    // not open: a USB identity is named there.
    QHash<QString, PortTarget> targets;
    // The system's listing is long to make: once a scan, and only for
    // devices that are new.
    std::optional<QList<PortListing::Entry>> listing;
};
