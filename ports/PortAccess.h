// Why this user may not open a device, from who owns it and which groups
// the user and this very process have; and what to do about it.
#pragma once

#include <QString>

namespace PortAccess {

struct Facts {
    bool known = false; // the node could be looked at
    QString owner;
    QString group;
    bool groupIsRoot = false;
    unsigned mode = 0;            // the permission bits, such as 0660
    bool processHasGroup = false; // this process runs with the node's group
    bool userHasGroup = false;    // the user's account lists the group
};

// The facts about the device at `path`; nothing known on Windows.
Facts factsOf(const QString& path);

// The advice for a refused open of `device`, as one line.
QString advice(const QString& device, const Facts& facts);

} // namespace PortAccess
