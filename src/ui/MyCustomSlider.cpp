/*
 * Paints its own bar in place of the style's groove and lets the style draw only the knob on top.
 * The bar's fill comes from the value's fraction of the range, while its position comes from the
 * style's groove. A left press off the knob first moves the knob there, then goes through
 * QSlider's normal handling, which takes it as a grab. Vertical sliders keep QSlider's painting
 * and mouse behaviour.
 */
#include "MyCustomSlider.h"

#include <QMouseEvent>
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
    // Subtracted as doubles, because a very wide int range would overflow. With a range of 0 to
    // 200, value 50 gives 0.25.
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
    // Based on the widget's width, not the given rectangle's: at width 205 and fraction 0.5 the
    // fill is 100 pixels.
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
    if (hasFocus()) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(focusColor(), 1.5));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
        p.restore();
    }
    drawBarInside(p, barRect());
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    // Limited to the knob, or the style's groove would be painted over the bar.
    opt.subControls = QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, this);
}

void MyCustomSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || orientation() != Qt::Horizontal || maximum() <= minimum()) {
        QSlider::mousePressEvent(event);
        return;
    }
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const QPoint at = event->position().toPoint();
    if (!handle.contains(at)) {
        const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
        const int span = groove.width() - handle.width();
        // Measured to the knob's left edge so that its centre lands under the pointer. With a
        // groove 200 wide at x 0 and a knob of 20, a press at 100 gives offset 90 of span 180, the
        // middle of the range. Offsets beyond either end yield the range's limits.
        const int offset = at.x() - groove.x() - handle.width() / 2;
        // Held before it moves: whoever seeks on a user's move waits for the release.
        setSliderDown(true);
        setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), offset, span, opt.upsideDown));
    }
    // Runs after the move, so QSlider finds the knob under the pointer and starts a drag rather
    // than a page step.
    QSlider::mousePressEvent(event);
}
