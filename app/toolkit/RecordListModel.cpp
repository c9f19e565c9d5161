/*
 * Shows the first Count lines without the skipped ones; a row finds its line through FRowLines, or
 * directly when none is skipped.
 */
#include "app/toolkit/RecordListModel.h"

#include "app/toolkit/ShownText.h"

void TRecordListModel::SetLines(TextLines Lines, qsizetype Count, const QList<qsizetype>& Skipped)
{
    beginResetModel();
    FLines = std::move(Lines);
    FRowCount = Count - Skipped.size();
    FRowLines.clear();
    if (!Skipped.isEmpty()) {
        FRowLines.reserve(FRowCount);
        auto Next = Skipped.cbegin();
        for (qsizetype Line = 0; Line < Count; ++Line) {
            if (Next != Skipped.cend() && *Next == Line)
                ++Next;
            else
                FRowLines.append(Line);
        }
    }
    endResetModel();
}

int TRecordListModel::rowCount(const QModelIndex& Parent) const
{
    return Parent.isValid() ? 0 : static_cast<int>(FRowCount);
}

QVariant TRecordListModel::data(const QModelIndex& Index, int Role) const
{
    if (Role != Qt::DisplayRole || !Index.isValid() || Index.row() >= FRowCount)
        return QVariant();
    // With every line skipped the table is empty too, but then the row count of 0 has already
    // returned above.
    const QByteArrayView Line = FLines.at(FRowLines.isEmpty() ? Index.row() : FRowLines.at(Index.row()));
    // Borrowed for the call only: the buffer outlives it.
    return ShownText(QByteArray::fromRawData(Line.data(), Line.size()));
}
