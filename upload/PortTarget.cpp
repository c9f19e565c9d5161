/*
 * Turns a port name from the command line into a PortTarget, trying it as a COM number first and,
 * on POSIX systems, as a device path after that. Whether the port exists is not checked here.
 */
#include "upload/PortTarget.h"

#include "Muldrv32.h"

#include <QRegularExpression>

#ifndef Q_OS_WIN
#include "PosixPortNames.h"
#endif

std::optional<PortTarget> PortTarget::parse(const QString& text, QString* error)
{
    // Takes "3", "COM3" and "\\.\COM3", in either case of letters.
    static const QRegularExpression comNumber(QStringLiteral("^(?:COM|\\\\\\\\\\.\\\\COM)?(\\d+)$"),
                                              QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch match = comNumber.match(text); match.hasMatch()) {
        const int number = match.captured(1).toInt();
        // toInt gives 0 for a number too large for an int, so the lower bound turns that away too.
        if (number < 1 || number > MaxPortNumber) {
            *error = QStringLiteral("%1: COM numbers run from 1 to %2").arg(text).arg(MaxPortNumber);
            return std::nullopt;
        }
        // The name is rebuilt from the number, so "com03" is shown as "COM3". On Windows the path
        // stays empty.
        PortTarget target{QStringLiteral("COM%1").arg(number), number, QString()};
#ifndef Q_OS_WIN
        target.devicePath = QString::fromStdString(portio::devicePath(number));
#endif
        return target;
    }
#ifdef Q_OS_WIN
    *error = QStringLiteral("%1: name a port by its COM number, such as 3 or COM3").arg(text);
    return std::nullopt;
#else
    // What begins as a COM name is a mistyped number, not a device path.
    if (text.startsWith(QStringLiteral("COM"), Qt::CaseInsensitive)
        || text.startsWith(QStringLiteral("\\\\.\\COM"), Qt::CaseInsensitive)) {
        *error = QStringLiteral("%1: a COM port is named by its number, such as 3 or COM3").arg(text);
        return std::nullopt;
    }
    if (text.isEmpty()) {
        *error = QStringLiteral("an empty port name");
        return std::nullopt;
    }
    // The 0 marks a target that is named by its path.
    return PortTarget{text, 0, text};
#endif
}
