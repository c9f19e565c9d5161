/*
 * Serves a flat list of lines to a view, replaced as a whole by SetLines.
 */
#include "RecordListModel.h"

#include "ShownText.h"

void TRecordListModel::SetLines(QByteArrayList Lines)
{
    beginResetModel();
    FLines = std::move(Lines);
    endResetModel();
}

int TRecordListModel::rowCount(const QModelIndex& Parent) const
{
    // Rows have no children, so a valid parent counts none.
    return Parent.isValid() ? 0 : static_cast<int>(FLines.size());
}

QVariant TRecordListModel::data(const QModelIndex& Index, int Role) const
{
    if (Role != Qt::DisplayRole || !Index.isValid() || Index.row() >= FLines.size())
        return QVariant();
    return ShownText(FLines.at(Index.row()));
}
