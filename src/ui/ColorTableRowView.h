#pragma once

#include <QColor>
#include <QStyledItemDelegate>

// The bank table's rows: a selected row is one plain yellow band instead of the platform's
// selection colour; with the table's selection highlight off nothing marks it. Installed as
// the table's item delegate, so every cell of the row paints its part of the band.
class ColorTableRowView : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ColorTableRowView(QObject* parent = nullptr);

    static QColor bandColor() { return QColor(255, 255, 0); }
    static QColor bandTextColor() { return QColor(29, 14, 41); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
