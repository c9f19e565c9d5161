/*
 * An event filter on the native window waits until the widget's frame size differs from its own
 * size, then removes itself.
 */
#include "app/toolkit/FrameArrival.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

void FrameArrival::whenFramed(QWidget* window, std::function<void()> action)
{
    // The widget must already have its native window: windowHandle() is null before that.
    window->windowHandle()->installEventFilter(new FrameArrival(window, std::move(action)));
}

FrameArrival::FrameArrival(QWidget* window, std::function<void()> action)
    : QObject(window)
    , window(window)
    , action(std::move(action))
{
}

bool FrameArrival::eventFilter(QObject*, QEvent* event)
{
    // The frame is there by the time the framed window is shown, resized
    // or moved.
    if ((event->type() == QEvent::Expose || event->type() == QEvent::Move || event->type() == QEvent::Resize)
        && window->frameGeometry().size() != window->size()) {
        // Taken off before the action, whose own move or resize could run it again.
        window->windowHandle()->removeEventFilter(this);
        deleteLater();
        action();
    }
    return false;
}
