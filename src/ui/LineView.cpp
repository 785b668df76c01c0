/*
 * Covers its whole area on each paint, so Qt need not erase the background first.
 */
#include "LineView.h"

#include <QPainter>

LineView::LineView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LineView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter p(this);
    p.fillRect(rect(), fillColor());
}
