// Firmware files for tests: the fixed ones kept in tests/data, and sample
// files of a given number of records, with what a device must receive and
// hold after an upload of them.
#pragma once

#include <QByteArrayList>
#include <QString>
#include <QTemporaryDir>

// The path of a fixture file in tests/data, such as "example.hex".
QString fixtureFile(const QString& name);

// A firmware file of `records` record lines (each loading 4 bytes, the
// first at 0100) and the version line "1.23", written under `dir`.
QString writeFirmwareFile(const QTemporaryDir& dir, const QString& name, int records);
// The record bytes a successful load of such a file gives, in order.
QByteArrayList recordsOf(const QString& fileName);
// The flash image that a device holds after taking all of the file's
// records, as the simulated bootloader writes it to its image file.
QByteArray expectedImage(const QString& fileName);
