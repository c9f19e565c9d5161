// TSpinEdit: a number box with arrows whose text is the truth. Its value is
// the whole number that the text spells, unbounded while the box is being
// edited; only the focus moving on to another control of the window pulls
// it back into MinValue..MaxValue.
#pragma once

#include <QAbstractSpinBox>

class TSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
    Q_PROPERTY(int MinValue READ MinValue WRITE SetMinValue)
    Q_PROPERTY(int MaxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(int Value READ Value WRITE SetValue)
public:
    explicit TSpinEdit(QWidget* Parent = nullptr);

    int MinValue() const { return FMinValue; }
    void SetMinValue(int Value) { FMinValue = Value; }
    int MaxValue() const { return FMaxValue; }
    void SetMaxValue(int Value) { FMaxValue = Value; }

    // The number the text spells; MinValue for a text that is no whole number.
    int Value() const;
    // Writes the value, held within MinValue..MaxValue, into the text.
    void SetValue(int Value);
    // Replaces the text as it is, like a paste.
    void SetText(const QString& Text);

    void stepBy(int Steps) override;

protected:
    StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;

private:
    int Held(qint64 Value) const;

    int FMinValue = 0;
    int FMaxValue = 100;
};
