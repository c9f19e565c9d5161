#include "app/toolkit/OpenFileDialog.h"

#include <QLineEdit>

void OpenFileDialog::accept()
{
    // Only the dialog's own name field can hand a pattern on; a native
    // dialog has none here, deals with a typed pattern itself and has
    // closed before this runs.
    const auto* nameField = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (nameField && nameField->isVisible()
        && (nameField->text().contains(u'*') || nameField->text().contains(u'?')))
        return;
    QFileDialog::accept();
}
