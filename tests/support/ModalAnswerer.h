// Answers the modal windows that the code under test opens, the way a person
// would: while it lives, each modal window that shows up is described in
// `seen` and handed to the answer, which closes it.
#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

#include <QWidget>

class ModalAnswerer : public QObject {
public:
    using Answer = std::function<void(QWidget*)>;

    explicit ModalAnswerer(Answer answer);

    // Presses a key on the box: Enter, Escape.
    static Answer pressKey(int key);
    // Clicks the box's button that carries this text.
    static Answer clickButton(const QString& text);
    // Gives the answer after `ms`, leaving the event loop to run meanwhile
    // (and later boxes to be answered) instead of blocking inside this one.
    static Answer later(int ms, Answer answer);

    // "Title|Text|Icon|Button/Button" for a message box, the class name
    // and title for any other modal window.
    QStringList seen;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    Answer answer;
    QBasicTimer poll;
    QPointer<QWidget> answered;
    QElapsedTimer sinceAnswer;
};
