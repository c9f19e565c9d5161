#include "app/toolkit/SpinEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>

#include <algorithm>
#include <optional>

namespace {

// An optional sign and decimal digits, and nothing else, within int's range.
std::optional<int> WholeNumber(const QString& Text)
{
    const qsizetype Digits = Text.startsWith(u'+') || Text.startsWith(u'-') ? 1 : 0;
    if (Text.size() == Digits)
        return std::nullopt;
    for (qsizetype Index = Digits; Index < Text.size(); ++Index)
        if (Text[Index] < u'0' || Text[Index] > u'9')
            return std::nullopt;
    bool Ok = false;
    const int Number = Text.toInt(&Ok, 10);
    return Ok ? std::optional<int>(Number) : std::nullopt;
}

// Typing takes digits, signs, the decimal separator and control keys; Enter
// is refused like a letter. A Ctrl chord (copy, paste) counts as control.
bool IsRefused(const QKeyEvent* Event)
{
    if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter)
        return true;
    const Qt::KeyboardModifiers Chord = Event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    if (Chord == Qt::ControlModifier)
        return false;
    const QString DecimalPoint = QLocale().decimalPoint();
    for (const QChar Character : Event->text()) {
        const bool Allowed = (Character >= u'0' && Character <= u'9') || Character == u'+' || Character == u'-'
                             || DecimalPoint == Character || Character.category() == QChar::Other_Control;
        if (!Allowed)
            return true;
    }
    return false;
}

// A popup or menu, or another window (a message box among them), only
// borrows the focus: it comes back to the box with the number as typed.
bool movesToAnotherControl(Qt::FocusReason reason)
{
    return reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason
           && reason != Qt::MenuBarFocusReason;
}

} // namespace

TSpinEdit::TSpinEdit(QWidget* Parent)
    : QAbstractSpinBox(Parent)
{
    // The arrows follow the text, so they are redrawn whenever it changes.
    connect(lineEdit(), &QLineEdit::textChanged, this, qOverload<>(&QWidget::update));
}

int TSpinEdit::Value() const
{
    return WholeNumber(text()).value_or(FMinValue);
}

void TSpinEdit::SetValue(int Value)
{
    SetText(QString::number(Held(Value)));
}

void TSpinEdit::SetText(const QString& Text)
{
    lineEdit()->setText(Text);
}

void TSpinEdit::stepBy(int Steps)
{
    SetText(QString::number(Held(qint64(Value()) + Steps)));
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const
{
    // Only a bound stops an arrow: from a number outside the range either
    // arrow writes it held within the range.
    StepEnabled Enabled = StepNone;
    if (Value() != FMaxValue)
        Enabled |= StepUpEnabled;
    if (Value() != FMinValue)
        Enabled |= StepDownEnabled;
    return Enabled;
}

void TSpinEdit::keyPressEvent(QKeyEvent* Event)
{
    if (IsRefused(Event)) {
        QApplication::beep();
        Event->accept();
        return;
    }
    QAbstractSpinBox::keyPressEvent(Event);
}

void TSpinEdit::focusOutEvent(QFocusEvent* Event)
{
    if (movesToAnotherControl(Event->reason())) {
        const int Typed = Value();
        if (Held(Typed) != Typed)
            SetValue(Typed);
    }
    QAbstractSpinBox::focusOutEvent(Event);
}

int TSpinEdit::Held(qint64 Value) const
{
    return static_cast<int>(std::clamp<qint64>(Value, FMinValue, FMaxValue));
}
