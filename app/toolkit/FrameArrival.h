// FrameArrival: runs an action once, as soon as a window shows with a frame
// around it. Under X11 the window manager adds the frame only after the
// window is mapped, so its size is unknown when the window is first placed.
#pragma once

#include <QObject>

#include <functional>

class QWidget;

class FrameArrival : public QObject {
    Q_OBJECT
public:
    // Watches the window; the watch ends with the action, or with the window.
    static void whenFramed(QWidget* window, std::function<void()> action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FrameArrival(QWidget* window, std::function<void()> action);

    QWidget* window;
    std::function<void()> action;
};
