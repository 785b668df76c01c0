/*
 * Covers the whole widget with one solid colour, so Qt can skip erasing the background first.
 */
#include "blackBGView.h"

#include <QPainter>

blackBGView::blackBGView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void blackBGView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter p(this);
    p.fillRect(rect(), fillColor());
}
