/*
 * Prints the ports that entries() finds, as JSON objects or as text lines with two spaces between
 * fields. Both forms leave out facts that are empty, so a reader must not count on a field's
 * position or presence.
 */
#include "upload/cli/PortListReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace PortListing {

namespace {

using Row = Entry;

void printRows(const QList<Row>& rows, bool json, std::FILE* out)
{
    for (const Row& row : rows) {
        if (json) {
            // Stays an empty array when the port has no COM number, so "com" is present in each
            // object.
            QJsonArray numbers;
            for (int number : row.comNumbers)
                numbers.append(number);
            QJsonObject object{{"event", "port"}, {"com", numbers}, {"device", row.device}};
            const auto insertSet = [&object](const char* key, const QString& value) {
                if (!value.isEmpty())
                    object.insert(QLatin1String(key), value);
            };
            insertSet("friendlyName", row.friendlyName);
            insertSet("byId", row.byId);
            insertSet("usb", row.usb);
            insertSet("manufacturer", row.manufacturer);
            insertSet("product", row.product);
            insertSet("serialNumber", row.serialNumber);
            insertSet("note", row.note);
            std::fprintf(out, "%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
            continue;
        }
        QStringList names;
        for (int number : row.comNumbers)
            names.append(QStringLiteral("COM%1").arg(number));
        // Several numbers share the first field, as in "COM3,COM4". A device named "COM3" is then
        // printed as well, since it differs from the joined text; with COM3 alone it is not
        // repeated.
        QStringList fields{names.isEmpty() ? QStringLiteral("(no COM number)") : names.join(',')};
        // On Windows the device is the COM name itself.
        if (row.device != fields.first())
            fields.append(row.device);
        if (!row.friendlyName.isEmpty())
            fields.append(row.friendlyName);
        if (!row.byId.isEmpty())
            fields.append(row.byId);
        if (!row.usb.isEmpty())
            fields.append(QStringLiteral("usb %1").arg(row.usb));
        for (const QString& text : {row.manufacturer, row.product})
            if (!text.isEmpty())
                fields.append(text);
        if (!row.serialNumber.isEmpty())
            fields.append(QStringLiteral("serial %1").arg(row.serialNumber));
        if (!row.note.isEmpty())
            fields.append(row.note);
        std::fprintf(out, "%s\n", qPrintable(fields.join(QStringLiteral("  "))));
    }
    std::fflush(out);
}

} // namespace

int list(bool json, std::FILE* out)
{
    const QList<Row> rows = entries();
    printRows(rows, json, out);
    // In JSON mode an empty list prints nothing, so that a parser never meets a plain sentence.
    // The status is 0 either way.
    if (rows.isEmpty() && !json)
        std::fprintf(out, "no serial ports found\n");
    return 0;
}

} // namespace PortListing
