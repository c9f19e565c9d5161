#include "ports/HeldPortText.h"

QString heldPortText(const QString& port, const QString& systemText)
{
    // On Windows the system's text alone, "Access is denied", reads as a
    // matter of rights, which COM ports do not have.
    return QStringLiteral("%1 is held by another program (a terminal, another uploader or the adapter's own tool): "
                          "close it and try again. The system said: %2")
        .arg(port, systemText);
}
