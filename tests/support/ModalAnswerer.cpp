/*
 * Polls every 10 ms with a timer, which goes on firing inside the event loop of a modal dialog.
 * Each newly active modal window is described in `seen` and then handed to the answer once. A
 * dialog still active more than two seconds later is rejected.
 */
#include "ModalAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace {

QString describe(QWidget* window)
{
    const auto* box = qobject_cast<QMessageBox*>(window);
    if (!box)
        return QString::fromLatin1(window->metaObject()->className()) + u'|' + window->windowTitle();
    QStringList buttons;
    for (const QAbstractButton* button : box->buttons())
        buttons.append(button->text());
    // The order follows the values of QMessageBox::Icon, so Warning, which is 2, picks the third
    // name.
    static const QStringList icons{"NoIcon", "Information", "Warning", "Critical", "Question"};
    return QStringList{box->windowTitle(), box->text(), icons.value(box->icon()), buttons.join(u'/')}.join(u'|');
}

} // namespace

ModalAnswerer::ModalAnswerer(Answer answer)
    : answer(std::move(answer))
{
    poll.start(10, this);
}

ModalAnswerer::Answer ModalAnswerer::pressKey(int key)
{
    return [key](QWidget* window) { QTest::keyClick(window, Qt::Key(key)); };
}

ModalAnswerer::Answer ModalAnswerer::clickButton(const QString& text)
{
    return [text](QWidget* window) {
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
            if (button->text() == text && button->isVisible()) {
                button->click();
                return;
            }
        QFAIL(qPrintable(QStringLiteral("no button \"%1\"").arg(text)));
    };
}

ModalAnswerer::Answer ModalAnswerer::later(int ms, Answer answer)
{
    return [ms, answer](QWidget* window) {
        // With the window as context, the pending answer is dropped if the window is destroyed
        // first.
        QTimer::singleShot(ms, window, [window, answer] { answer(window); });
    };
}

void ModalAnswerer::timerEvent(QTimerEvent*)
{
    QWidget* window = QApplication::activeModalWidget();
    if (!window || !window->isVisible())
        return;
    // An answer that left its window open for long failed: close it, so the
    // test ends.
    if (window == answered) {
        if (auto* dialog = qobject_cast<QDialog*>(window); dialog && sinceAnswer.hasExpired(2000))
            dialog->done(QDialog::Rejected);
        return;
    }
    // Later ticks skip the window remembered here. The QPointer clears itself when the window is
    // destroyed, so a new one at the same address is answered too.
    answered = window;
    sinceAnswer.start();
    seen.append(describe(window));
    answer(window);
}
