#include "app/toolkit/OpenFileDialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QTreeView>

namespace {

QLineEdit* nameFieldOf(const QFileDialog* dialog)
{
    return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

} // namespace

OpenFileDialog::OpenFileDialog(QWidget* parent)
    : QFileDialog(parent)
{
    // Only the dialog's own widgets have a list to fit; a native dialog
    // lays itself out.
    auto* list = findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* files = findChild<QFileSystemModel*>();
    if (!list || !files)
        return;
    QHeaderView* header = list->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // The folder's entries arrive after it is shown, from the model's own thread.
    connect(files, &QFileSystemModel::directoryLoaded, this,
            [this] { QTimer::singleShot(0, this, &OpenFileDialog::fitColumns); });
}

void OpenFileDialog::fitColumns()
{
    auto* list = findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!list || !list->isVisible())
        return;
    // Public in the base class; the tree view's own measure is protected.
    const QAbstractItemView* view = list;
    int wanted = 0;
    for (int column = 0; column < list->header()->count(); ++column) {
        if (!list->isColumnHidden(column))
            wanted += qMax(view->sizeHintForColumn(column), list->header()->sectionSizeHint(column));
    }
    const int missing = wanted - list->viewport()->width();
    if (missing <= 0)
        return;
    const QRect room = screen() ? screen()->availableGeometry() : QRect();
    const int width = room.isValid() ? qMin(this->width() + missing, room.width()) : this->width() + missing;
    resize(width, height());
    if (room.isValid() && frameGeometry().right() > room.right())
        move(qMax(room.left(), room.right() - frameGeometry().width()), y());
}

void OpenFileDialog::accept()
{
    // Only the dialog's own name field can hand a pattern on; a native
    // dialog has none here, deals with a typed pattern itself and has
    // closed before this runs.
    const auto* nameField = nameFieldOf(this);
    if (nameField && nameField->isVisible()
        && (nameField->text().contains(u'*') || nameField->text().contains(u'?')))
        return;
    QFileDialog::accept();
}

void OpenFileDialog::done(int result)
{
    // The completion list is a window of its own; Enter in the name field
    // closes the dialog without closing it.
    if (const auto* nameField = nameFieldOf(this); nameField && nameField->completer())
        nameField->completer()->popup()->hide();
    QFileDialog::done(result);
}
