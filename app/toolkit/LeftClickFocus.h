// LeftClickFocus: a push button takes the keyboard focus from a press of the
// left mouse button only. A right-click opens the button's context menu and
// leaves the focus where it was, so a number being typed elsewhere stays as
// typed.
#pragma once

#include <QObject>

class QAbstractButton;

class LeftClickFocus : public QObject {
    Q_OBJECT
public:
    // Gives the button this behaviour for as long as it lives.
    static void install(QAbstractButton* button);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};
