/*
 * Drives the uploader's window and the played device in turn from the test. hostSent() alternates
 * between the event loop and the pseudo-terminal, so that the window's work goes on between looks.
 * startUpload() builds on it to walk through the version and programming-mode exchange, and needs
 * a form that prepareForm() has connected.
 */
#include "UploadFixture.h"

#include "protocol/BootloaderProtocol.h"
#include "HelperChecks.h"
#include "ModalAnswerer.h"
#include "app/toolkit/SpinEdit.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

QByteArray hostSent(PtyDevice& device, int count, int timeoutMs)
{
    QByteArray got;
    QDeadlineTimer deadline(timeoutMs);
    while (got.size() < count && !deadline.hasExpired()) {
        QTest::qWait(5);
        got += device.readAll(0, 0);
    }
    return got;
}

QByteArray hostSentWithin(PtyDevice& device, int ms)
{
    // No real count reaches this maximum, so the time ends the wait.
    return hostSent(device, std::numeric_limits<int>::max(), ms);
}

void prepareForm(TForm1& form, const QString& fileName, int port)
{
    form.show();
    form.activateWindow();
    form.FilenameEditbox->setText(fileName);
    form.ComportSpinEdit->SetValue(port);
    QTest::mouseClick(form.ConnectButton, Qt::LeftButton);
}

QString confirmationBox(const QByteArray& deviceVersion, const QByteArray& newVersion)
{
    QString text = QString::fromLatin1(BootloaderProtocol::confirmationText(deviceVersion, newVersion));
    return QStringLiteral("Warning|") + text.replace(u'\r', u'\n') + QStringLiteral("|Warning|&Yes/&No");
}

bool startUpload(TForm1& form, PtyDevice& device, const QByteArray& newVersion)
{
    QTest::mouseClick(form.UploadButton, Qt::LeftButton);
    HELPER_COMPARE(hostSent(device, 2), QByteArray("V\r"));
    // Has to exist before the version reply is written, because that reply brings up the
    // confirmation box that this answers.
    ModalAnswerer yes(ModalAnswerer::clickButton(QStringLiteral("&Yes")));
    HELPER_VERIFY(device.write("V1.00\x10" "OK\r"));
    HELPER_COMPARE(hostSent(device, 3), QByteArray("F1\r"));
    HELPER_COMPARE(yes.seen, QStringList{confirmationBox("1.00", newVersion)});
    HELPER_COMPARE(form.VersionLabel->text(), QStringLiteral("Curent version: 1.00"));
    HELPER_VERIFY(device.write("F1OK\r"));
    return true;
}
