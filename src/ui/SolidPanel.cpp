/*
 * Fills the whole rectangle on each repaint, as the opaque attribute set at construction demands.
 */
#include "SolidPanel.h"

#include <QPainter>

SolidPanel::SolidPanel(const QColor& color, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SolidPanel::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter p(this);
    p.fillRect(rect(), m_color);
}
