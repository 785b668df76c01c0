/*
 * Paints the coloured title first, then lets QLineEdit paint over it with the transparent palette
 * set in the constructor.
 */
#include "ColorTextFieldCell.h"

#include <QGuiApplication>
#include <QPainter>

ColorTextFieldCell::ColorTextFieldCell(QWidget* parent)
    : QLineEdit(parent)
{
    setFont(titleFont());
    setAlignment(Qt::AlignCenter);
    setFrame(false);
    QPalette pal = palette();
    pal.setColor(QPalette::Text, Qt::transparent);
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
}

QFont ColorTextFieldCell::titleFont()
{
    // The application's one family (the desktop's sans), at the size the look asks for.
    QFont f = QGuiApplication::font();
    f.setPixelSize(15);
    return f;
}

void ColorTextFieldCell::paintEvent(QPaintEvent* event)
{
    {
        // The block ends this painter before QLineEdit::paintEvent opens its own, since a widget
        // takes one active painter at a time.
        QPainter p(this);
        p.setFont(titleFont());
        p.setPen(titleColor());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
    QLineEdit::paintEvent(event);
}
