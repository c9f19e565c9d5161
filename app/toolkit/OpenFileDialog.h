// OpenFileDialog: the dialog in which a file is chosen. A name with
// wildcards, such as the "*.HEX" it starts with, is a pattern and never a
// file: Open then chooses nothing, and the dialog stays open.
#pragma once

#include <QFileDialog>

class OpenFileDialog : public QFileDialog {
    Q_OBJECT
public:
    using QFileDialog::QFileDialog;

    void accept() override;
};
