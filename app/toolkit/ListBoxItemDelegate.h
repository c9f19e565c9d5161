// Draws list rows at one fixed height, as a list box with a set item height
// does, whatever margins the style would add.
#pragma once

#include <QStyledItemDelegate>

class TListBoxItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TListBoxItemDelegate(int ItemHeight, QObject* Parent)
        : QStyledItemDelegate(Parent)
        , FItemHeight(ItemHeight)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        return {QStyledItemDelegate::sizeHint(Option, Index).width(), FItemHeight};
    }

private:
    int FItemHeight;
};
