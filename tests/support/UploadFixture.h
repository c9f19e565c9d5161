// The uploader's window on one side of a pseudo-terminal and a device on the
// other, with the helpers that an upload test needs on both sides.
#pragma once

#include "FirmwareFixture.h"
#include "app/Main.h"
#include "PtyDevice.h"

#include <QByteArrayList>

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
// mode's reply: the next thing the host sends is record 0. Use it as
// QVERIFY(startUpload(...)).
bool startUpload(TForm1& form, PtyDevice& device, const QByteArray& newVersion = "1.23");
