// TTimer: a periodic timer switched on and off like a property. Switching on
// a timer that already runs keeps its running interval.
#pragma once

#include <QTimer>

class TTimer : public QTimer {
    Q_OBJECT
public:
    using QTimer::QTimer;

    bool Enabled() const { return isActive(); }
    void SetEnabled(bool Value)
    {
        if (!Value)
            stop();
        else if (!isActive())
            start();
    }
};
