#include "app/toolkit/LeftClickFocus.h"

#include <QAbstractButton>
#include <QMouseEvent>

void LeftClickFocus::install(QAbstractButton* button)
{
    // Qt gives the focus on a press of any mouse button, before any filter
    // sees it; so the button takes it from Tab only, and from here on a
    // left press.
    button->setFocusPolicy(Qt::TabFocus);
    button->installEventFilter(new LeftClickFocus(button));
}

bool LeftClickFocus::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            static_cast<QWidget*>(watched)->setFocus(Qt::MouseFocusReason);
    }
    return false;
}
