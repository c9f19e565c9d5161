// TProgressBar: a progress bar with a step that starts over at the minimum
// once it would pass the maximum, and an empty range shown as an empty bar
// rather than as a busy indicator. The range and position are the bar's own.
#pragma once

#include <QProgressBar>

class TProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TProgressBar(QWidget* Parent = nullptr);

    int Max() const { return maximum(); }
    void SetMax(int Value);
    int Position() const { return value(); }
    void SetPosition(int Value);
    int Step() const { return StepSize; }
    // Adds Step to the position, or goes back to the minimum past Max.
    void StepIt();

protected:
    void initStyleOption(QStyleOptionProgressBar* Option) const override;

private:
    static constexpr int Min = 0;
    static constexpr int StepSize = 1;
};
