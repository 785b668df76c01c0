#pragma once

#include <QColor>
#include <QSlider>

// A horizontal slider with a thin two-colour bar: light grey track, purple part up to the value.
// The knob is the style's own.
class MyCustomSlider : public QSlider {
    Q_OBJECT
public:
    explicit MyCustomSlider(QWidget* parent = nullptr);
    explicit MyCustomSlider(Qt::Orientation orientation, QWidget* parent = nullptr);

    static QColor trackColor() { return QColor::fromRgbF(2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0); }
    static QColor filledColor() { return QColor::fromRgbF(0.5, 0.0, 0.5); }
    // The ring drawn around the slider while it has the keyboard focus.
    static QColor focusColor() { return QColor(235, 227, 56); }
    static constexpr qreal BarHeight = 2.0;
    static constexpr qreal BarRadius = 2.5;

    // The value as a fraction of the range, 0 for an empty range.
    double fraction() const;

    // Draws the bar into `given` (the track rectangle the style would use): the whole bar in
    // light grey, the filled part, fraction x (frame width - 5) wide, in purple.
    void drawBarInside(QPainter& painter, const QRectF& given) const;

    // The track rectangle for the current size: the style's groove, centred, 2 pixels high.
    QRectF barRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // A press on the track moves the handle under the pointer and holds it there, so a click
    // jumps to that place and a press-and-drag goes on from it.
    void mousePressEvent(QMouseEvent* event) override;
};
