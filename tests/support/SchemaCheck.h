// JSON lines held to a JSON Schema by tests/upload/validate-json-lines.py
// (python3-jsonschema).
#pragma once

#include <QByteArray>
#include <QString>

// What the schema says of the lines: empty when every line holds to it.
QString schemaViolations(const QByteArray& lines, const QString& schemaPath, const QString& validatorPath);
