// TProgressBar: a progress bar with a step that starts over at the minimum
// once it would pass the maximum, and an empty range shown as an empty bar
// rather than as a busy indicator.
#pragma once

#include <QProgressBar>

class TProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TProgressBar(QWidget* Parent = nullptr);

    int Max() const { return FMax; }
    void SetMax(int Value);
    int Position() const { return FPosition; }
    void SetPosition(int Value);
    int Step() const { return FStep; }
    // Adds Step to the position, or goes back to the minimum past Max.
    void StepIt();

private:
    void Present();

    static constexpr int Min = 0;
    int FMax = 100;
    int FPosition = 0;
    int FStep = 1;
};
