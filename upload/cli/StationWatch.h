// The ports a station watches, as -p names them: COM numbers, device paths,
// /dev/serial/by-id names or globs of them, USB identities. Each scan says
// which devices they reach at that moment; nothing else is ever watched.
#pragma once

#include "upload/PortListing.h"
#include "upload/PortTarget.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class StationWatch {
public:
    // A device one of the names reaches now.
    struct Found {
        PortTarget target; // as the station opens it; `shown` names it in reports
        QString device;    // the node, links resolved: one board place each
        QString usb;       // vendor:product, where the system tells
        QString serialNumber;
    };

    // Nothing when a name makes no sense; `error` then says why.
    static std::optional<StationWatch> parse(const QStringList& names, QString* error);

    // Every device the names reach now, each once, in the order of the names.
    QList<Found> scan() const;
    // Fills in what the port listing tells of the USB device behind it.
    static void describe(Found& found, const QList<PortListing::Entry>& listing);

private:
    struct Name {
        QString text;
        std::optional<PortTarget> comPort; // a COM number
        std::optional<UsbIdentity> identity;
        QString folder; // a glob: the folder, and the pattern of names in it
        QString pattern;
    };

    QList<Name> names;
};
