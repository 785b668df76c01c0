#include "CaretLineEdit.h"

#include <QPainter>

CaretLineEdit::CaretLineEdit(QWidget* parent)
    : QLineEdit(parent)
{
}

void CaretLineEdit::setCaretColor(const QColor& color)
{
    m_caretColor = color;
    update();
}

QRect CaretLineEdit::caretRect() const
{
    // cursorRect() is a box around the caret line, which stands at its middle.
    const QRect r = cursorRect();
    return QRect(r.x() + r.width() / 2, r.y(), 1, qMax(1, r.height() - 1));
}

void CaretLineEdit::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    if (!m_caretColor || !hasFocus() || isReadOnly() || hasSelectedText())
        return;
    QPainter p(this);
    p.fillRect(caretRect(), *m_caretColor);
}
