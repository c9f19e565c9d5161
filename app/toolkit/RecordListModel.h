// The rows of the record list: the record lines as the file has them, one
// character per byte. The rows are read from the file's own buffer and
// turned into text only when a row is drawn, which keeps a load of a quarter
// of a million lines quick and small.
#pragma once

#include "firmware/TextLines.h"

#include <QAbstractListModel>
#include <QList>

class TRecordListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Shows lines 0 to Count - 1 of Lines but those in Skipped, which is in
    // ascending order.
    void SetLines(TextLines Lines, qsizetype Count, const QList<qsizetype>& Skipped);

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;

private:
    TextLines FLines;
    qsizetype FRowCount = 0;
    // The line of each row; empty when row and line are the same.
    QList<qsizetype> FRowLines;
};
