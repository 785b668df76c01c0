#include "MyCustomSlider.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>

MyCustomSlider::MyCustomSlider(QWidget* parent)
    : MyCustomSlider(Qt::Horizontal, parent)
{
}

MyCustomSlider::MyCustomSlider(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent)
{
}

double MyCustomSlider::fraction() const
{
    const double span = static_cast<double>(maximum()) - static_cast<double>(minimum());
    if (span <= 0.0)
        return 0.0;
    return (static_cast<double>(value()) - static_cast<double>(minimum())) / span;
}

QRectF MyCustomSlider::barRect() const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    return QRectF(groove.x(), groove.center().y(), groove.width(), BarHeight);
}

void MyCustomSlider::drawBarInside(QPainter& painter, const QRectF& given) const
{
    const double filledWidth = fraction() * (static_cast<double>(width()) - 5.0);
    const QRectF bar(given.x(), given.y(), given.width(), BarHeight);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QPainterPath whole;
    whole.addRoundedRect(bar, BarRadius, BarRadius);
    painter.fillPath(whole, trackColor());
    if (filledWidth > 0.0) {
        QPainterPath filled;
        filled.addRoundedRect(QRectF(bar.x(), bar.y(), filledWidth, BarHeight), BarRadius, BarRadius);
        painter.fillPath(filled, filledColor());
    }
    painter.restore();
}

void MyCustomSlider::paintEvent(QPaintEvent* event)
{
    if (orientation() != Qt::Horizontal) {
        QSlider::paintEvent(event);
        return;
    }
    QPainter p(this);
    drawBarInside(p, barRect());
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.subControls = QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, this);
}
