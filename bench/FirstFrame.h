// Ends a start-up run at the first frame of a window: prints the monotonic
// time at which that frame was complete ("shown_ms=...") and quits.
#pragma once

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

class FirstFrame : public QObject {
public:
    explicit FirstFrame(QWidget* window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The window and its children are painted and flushed in one go: the
        // next turn of the event loop comes after the whole frame.
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            QTimer::singleShot(0, [] {
                QTextStream(stdout) << "shown_ms=" << QString::number(bench::nowMs(), 'f', 3) << "\n";
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    bool painted = false;
};
