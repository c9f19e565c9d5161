// WrappingMessageBox: a message box whose text is word-wrapped at half the
// width of its screen, and not wider; a word longer than that is broken
// where the line ends. A shorter text keeps its own width.
#pragma once

#include <QMessageBox>

class QLabel;

class WrappingMessageBox : public QMessageBox {
    Q_OBJECT
public:
    using QMessageBox::QMessageBox;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QLabel* textLabel() const;
    void fitText();
    static void breakLongWords(QLabel* label);
};
