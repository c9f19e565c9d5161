// TTimer: a periodic timer switched on and off like a property. Switching on
// a timer that already runs keeps its running interval. A tick never comes
// before a whole interval has passed since the start or the previous tick.
#pragma once

#include <QTimer>

class TTimer : public QTimer {
    Q_OBJECT
public:
    explicit TTimer(QObject* Parent = nullptr)
        : QTimer(Parent)
    {
        // A coarse timer may fire up to 5 % early. Rearmed as each tick is
        // delivered (before any handler runs), a tick that came late cannot
        // bring the next one closer than the interval either.
        setTimerType(Qt::PreciseTimer);
        setSingleShot(true);
        connect(this, &QTimer::timeout, this, qOverload<>(&QTimer::start));
    }

    bool Enabled() const { return isActive(); }
    void SetEnabled(bool Value)
    {
        if (!Value)
            stop();
        else if (!isActive())
            start();
    }
};
