/*
 * Pipes the lines through a Python validator process and turns its exit code and output into the
 * result.
 */
#include "SchemaCheck.h"

#include <QProcess>

QString schemaViolations(const QByteArray& lines, const QString& schemaPath, const QString& validatorPath)
{
    QProcess validator;
    validator.start(QStringLiteral("python3"), {validatorPath, schemaPath});
    validator.write(lines);
    // Ends the validator's input, so that reading to the end can finish.
    validator.closeWriteChannel();
    if (!validator.waitForFinished(30000) || validator.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("the validator did not finish");
    const QString said = QString::fromUtf8(validator.readAllStandardOutput() + validator.readAllStandardError());
    return validator.exitCode() == 0 ? QString() : said;
}
