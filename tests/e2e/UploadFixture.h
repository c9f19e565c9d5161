// The uploader's window on one side of a pseudo-terminal and a device on the
// other, with the helpers that an upload test needs on both sides.
#pragma once

#include "Main.h"
#include "PtyDevice.h"

#include <QByteArrayList>
#include <QTemporaryDir>

// A firmware file of `records` record lines (each loading 4 bytes, the
// first at 0100) and the version line "1.23", written under `dir`.
QString writeFirmwareFile(const QTemporaryDir& dir, const QString& name, int records);
// The record bytes a successful load of such a file gives, in order.
QByteArrayList recordsOf(const QString& fileName);
// The flash image that a device holds after taking all of the file's
// records, as the simulated bootloader writes it to its image file.
QByteArray expectedImage(const QString& fileName);

// Collects what the host writes to the device, letting the window's event
// loop run meanwhile: until `count` bytes came or `timeoutMs` passed.
QByteArray hostSent(PtyDevice& device, int count, int timeoutMs = 3000);
// Everything the host writes within `ms` while the event loop runs.
QByteArray hostSentWithin(PtyDevice& device, int ms);

// Shows the window, loads the file and connects to COM<port>.
void prepareForm(TForm1& form, const QString& fileName, int port);

inline const QByteArray Ok = "OK\r";
inline const QString CompletionBox = QStringLiteral("Information|Upload complete|Information|OK");
// The confirmation box as the modal answerer describes it.
QString confirmationBox(const QByteArray& deviceVersion, const QByteArray& newVersion = "1.23");
// Upload click, the version reply "1.00" answered Yes, and the programming
// mode's reply: the next thing the host sends is record 0.
void startUpload(TForm1& form, PtyDevice& device, const QByteArray& newVersion = "1.23");
