// OpenFileDialog: the dialog in which a file is chosen. A name with
// wildcards, such as the "*.HEX" it starts with, is a pattern and never a
// file: Open then chooses nothing, and the dialog stays open. Its list
// shows every column whole: the size, type and date columns take their
// contents' width, the name the rest, and the dialog widens (within the
// screen) when that is not enough. Closing it also closes the name field's
// completion list, which would otherwise stay over the window.
#pragma once

#include <QFileDialog>

class OpenFileDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit OpenFileDialog(QWidget* parent = nullptr);

    void accept() override;
    void done(int result) override;

private:
    // Widens the dialog until the list's columns fit, as far as the screen allows.
    void fitColumns();
};
