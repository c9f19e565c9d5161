// The rows of the record list: the record lines as the file has them, one
// character per byte. The lines are held as they are (shared, not copied)
// and turned into text only when a row is drawn, which keeps a load of a
// quarter of a million lines quick and small.
#pragma once

#include <QAbstractListModel>
#include <QByteArrayList>

class TRecordListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void SetLines(QByteArrayList Lines);

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;

private:
    QByteArrayList FLines;
};
