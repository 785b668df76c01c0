/*
 * Fills the band with its solid colour; being opaque, it needs no background erase beforehand.
 */
#include "headerView.h"

#include <QPainter>

headerView::headerView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void headerView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter p(this);
    p.fillRect(rect(), fillColor());
}
