#include "ProgressBar.h"

#include <algorithm>

TProgressBar::TProgressBar(QWidget* Parent)
    : QProgressBar(Parent)
{
    setTextVisible(false);
    Present();
}

void TProgressBar::SetMax(int Value)
{
    FMax = Value;
    Present();
}

void TProgressBar::SetPosition(int Value)
{
    FPosition = Value;
    Present();
}

void TProgressBar::StepIt()
{
    FPosition = FPosition + FStep > FMax ? Min : FPosition + FStep;
    Present();
}

void TProgressBar::Present()
{
    // Qt draws a range of zero width as "busy"; one extra unit keeps it still.
    const int Top = std::max(FMax, Min + 1);
    setRange(Min, Top);
    setValue(std::clamp(FPosition, Min, Top));
}
