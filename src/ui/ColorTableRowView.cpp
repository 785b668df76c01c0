#include "ColorTableRowView.h"

#include "BankTableView.h"

#include <QApplication>
#include <QPainter>

ColorTableRowView::ColorTableRowView(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

void ColorTableRowView::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);

    const auto* table = qobject_cast<const BankTableView*>(opt.widget);
    const bool highlightOn = !table || table->selectionHighlightStyle() != BankTableView::SelectionHighlightStyle::None;
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    if ((opt.state & QStyle::State_Selected) && !highlightOn) {
        // The view has already painted the row's panel as selected: paint it over as an
        // unselected row (base, then the alternate shade where rows alternate).
        QStyleOptionViewItem panel(opt);
        panel.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        painter->fillRect(panel.rect, panel.palette.brush(QPalette::Base));
        style->drawPrimitive(QStyle::PE_PanelItemViewRow, &panel, painter, widget);
    }
    if ((opt.state & QStyle::State_Selected) && highlightOn) {
        // The cell rectangles of a row meet edge to edge: together one band, no rounding.
        painter->fillRect(opt.rect, bandColor());
        opt.features &= ~QStyleOptionViewItem::Alternate;
        // Dark text on the band, as the Upgrade button's title on the same yellow.
        opt.palette.setColor(QPalette::Text, bandTextColor());
        opt.backgroundBrush = Qt::NoBrush;
    }
    // The style must not draw its own selection or focus frame over the band.
    opt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
}
