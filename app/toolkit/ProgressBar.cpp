#include "app/toolkit/ProgressBar.h"

#include <QStyleOptionProgressBar>

#include <algorithm>

TProgressBar::TProgressBar(QWidget* Parent)
    : QProgressBar(Parent)
{
    setTextVisible(false);
    setValue(Min);
}

void TProgressBar::SetMax(int Value)
{
    // A narrower range leaves the position at its new end.
    const int Kept = value();
    setRange(Min, Value);
    SetPosition(Kept);
}

void TProgressBar::SetPosition(int Value)
{
    setValue(std::clamp(Value, Min, maximum()));
}

void TProgressBar::StepIt()
{
    setValue(value() + StepSize > maximum() ? Min : value() + StepSize);
}

void TProgressBar::initStyleOption(QStyleOptionProgressBar* Option) const
{
    QProgressBar::initStyleOption(Option);
    // Qt's styles draw a range of zero width as "busy"; one extra unit keeps
    // it still and empty.
    if (Option->maximum == Option->minimum)
        Option->maximum = Option->minimum + 1;
}
