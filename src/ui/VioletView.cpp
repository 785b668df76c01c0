/*
 * Fills the whole widget with fillColor() on each repaint, leaving no pixel to the background.
 */
#include "VioletView.h"

#include <QPainter>

VioletView::VioletView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void VioletView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter p(this);
    p.fillRect(rect(), fillColor());
}
