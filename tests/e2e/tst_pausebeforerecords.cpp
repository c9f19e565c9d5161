// What a person does during the pause before the first record: the thread
// sleeps, so the click waits in the window system's queue and must be
// handled before the poll that is overdue by then brings an acknowledgement.
#include "UploadFixture.h"

#include "AppTestMain.h"

#include <QPushButton>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <chrono>
#include <thread>

namespace {

constexpr int Port = 7;

// A click on `button` delivered as the window system does it, from another
// thread while the window's thread is busy.
void clickFromWindowSystem(QPushButton* button, std::chrono::milliseconds after)
{
    QWindow* window = button->window()->windowHandle();
    const QPointF local = button->mapTo(button->window(), button->rect().center());
    const QPointF global = button->mapToGlobal(button->rect().center());
    std::this_thread::sleep_for(after);
    QWindowSystemInterface::handleMouseEvent(window, local, global, Qt::LeftButton, Qt::LeftButton,
                                             QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent(window, local, global, Qt::NoButton, Qt::LeftButton,
                                             QEvent::MouseButtonRelease);
}

} // namespace

class PauseBeforeRecordsTest : public QObject {
    Q_OBJECT
private slots:
    void closeClickedDuringThePause();

private:
    TemporaryPortsFolder portsFolder;
    QTemporaryDir files;
};

void PauseBeforeRecordsTest::closeClickedDuringThePause()
{
    const QString fileName = writeFirmwareFile(files, QStringLiteral("pause.hex"), 3);
    const QByteArrayList records = recordsOf(fileName);
    PtyDevice device(Port);
    TForm1 form;
    prepareForm(form, fileName, Port);
    QVERIFY(form.ForceUpldBTN->isEnabled());
    std::thread person(clickFromWindowSystem, form.CloseBTN, std::chrono::milliseconds(150));
    QTest::mouseClick(form.ForceUpldBTN, Qt::LeftButton);
    person.join();
    // The device takes record 0 at once; its acknowledgement is on the line
    // before the window's thread looks at anything.
    QCOMPARE(device.readExactly(int(records[0].size())), records[0]);
    QVERIFY(device.write(Ok));
    QTRY_VERIFY(!form.isVisible());
    QCOMPARE(hostSentWithin(device, 800), QByteArray());
}

QUMO_APP_TEST_MAIN(PauseBeforeRecordsTest)
#include "tst_pausebeforerecords.moc"
