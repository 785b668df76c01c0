#include "NewBGColorButton.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

NewBGColorButton::NewBGColorButton(QWidget* parent)
    : QPushButton(parent)
{
    setFlat(true);
    setAttribute(Qt::WA_Hover);
}

QFont NewBGColorButton::titleFont()
{
    // The application's one family (the desktop's sans), at the size the look asks for.
    QFont f = QGuiApplication::font();
    f.setPixelSize(15);
    return f;
}

void NewBGColorButton::enterEvent(QEnterEvent* event)
{
    QPushButton::enterEvent(event);
    m_hover = 1;
    setCursor(Qt::PointingHandCursor);
    update();
}

void NewBGColorButton::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    m_hover = 0;
    setCursor(Qt::ArrowCursor);
    update();
}

void NewBGColorButton::paintEvent(QPaintEvent*)
{
    // The background fill covers the whole button, so the style's own bevel is never drawn;
    // outside the rounded corners the parent shows through.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A button that cannot be pressed (while the pedal flashes, say) must look so.
    if (!isEnabled())
        p.setOpacity(0.4);
    QPainterPath shape;
    const qreal radius = static_cast<qreal>(m_colorCornerRadius);
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    p.setClipPath(shape);
    p.fillPath(shape, m_colorBG);

    if (m_borderColor.alpha() > 0) {
        p.setPen(QPen(m_isChangeColor && m_hover == 1 ? hoverColor() : m_borderColor, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), qMax(radius, 6.0), qMax(radius, 6.0));
    }
    if (hasFocus()) {
        // The keyboard focus: a ring in the colour of the title, set in from the edge so that
        // the fill shows on both sides of it (at the edge a dark ring on a filled button would
        // merge with the dark window behind).
        QPen ring(m_isChangeColor ? hoverColor() : m_titleColor, 2);
        p.setPen(ring);
        p.setBrush(Qt::NoBrush);
        const qreal inner = qMax(radius - 3.0, 2.0);
        p.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), inner, inner);
    }
    if (!m_titleString)
        return;
    p.setFont(titleFont());
    p.setPen(m_isChangeColor && m_hover == 1 ? hoverColor() : m_titleColor);
    // The title's layout box starts 3 pixels below the top edge.
    p.drawText(QRect(0, 3, width(), height()), Qt::AlignHCenter | Qt::AlignTop, *m_titleString);
}
