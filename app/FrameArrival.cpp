/*
 * Runs an action once, when a window first moves or resizes with a frame around it, then deletes
 * itself.
 */
#include "FrameArrival.h"

#include <QEvent>
#include <QWidget>

void FrameArrival::whenFramed(QWidget* window, std::function<void()> action)
{
    window->installEventFilter(new FrameArrival(window, std::move(action)));
}

FrameArrival::FrameArrival(QWidget* window, std::function<void()> action)
    : QObject(window)
    , window(window)
    , action(std::move(action))
{
}

bool FrameArrival::eventFilter(QObject*, QEvent* event)
{
    // Framing a window moves its client area within the new frame.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize)
        && window->frameGeometry().size() != window->size()) {
        // Removed before the action runs, since the action may move the window and would otherwise
        // re-enter this filter; deleteLater keeps this object alive until then.
        window->removeEventFilter(this);
        deleteLater();
        action();
    }
    return false;
}
