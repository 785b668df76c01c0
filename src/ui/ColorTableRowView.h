#pragma once

#include "BankTableView.h"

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
    // The mark of the loaded loop's row, on the dark rows.
    static QColor playMarkColor() { return QColor(235, 227, 56); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    static void paintPlayMark(QPainter* painter, const QRect& cell, BankTableView::PlayState state, bool onBand);
};
