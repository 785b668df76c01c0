/*
 * Draws a ring of lines and moves the brightest one on with a timer. Each tick advances m_step and
 * asks for a repaint, and paintEvent() fades each line by its distance behind m_step. The active
 * timer is the only running flag, so a setter that changes the interval restarts it only if it
 * runs.
 */
#include "SpinnerView.h"

#include <QPainter>
#include <QTimerEvent>
#include <QtMath>

SpinnerView::SpinnerView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    startAnimation();
}

void SpinnerView::setLineLength(qreal v)
{
    m_lineLength = v;
    updateGeometry();
    update();
}

void SpinnerView::setLineWidth(qreal v)
{
    m_lineWidth = v;
    update();
}

void SpinnerView::setNumberOfLines(int n)
{
    m_numberOfLines = qMax(1, n);
    // Keeps the step a valid index when the ring shrinks: step 10 of 12 becomes 2 of 8.
    m_step %= m_numberOfLines;
    restartTimer();
    update();
}

void SpinnerView::setInnerMargin(qreal v)
{
    m_innerMargin = v;
    updateGeometry();
    update();
}

void SpinnerView::setColor(const QColor& c)
{
    m_color = c;
    update();
}

void SpinnerView::setTurnSeconds(qreal s)
{
    m_turnSeconds = s > 0 ? s : 0.6;
    restartTimer();
}

void SpinnerView::restartTimer()
{
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    startAnimation();
}

void SpinnerView::startAnimation()
{
    // Stepped: one line further each 1/n of a turn.
    const int interval = qMax(1, qRound(m_turnSeconds * 1000.0 / m_numberOfLines));
    m_timer.start(interval, Qt::PreciseTimer, this);
    // Without a parent, show() would open the spinner as a window of its own.
    if (isHidden() && parentWidget())
        show();
}

void SpinnerView::stopAnimation()
{
    m_timer.stop();
    hide();
}

QSize SpinnerView::sizeHint() const
{
    // With the defaults 2 * (8 + 10) + 2 + 2 = 40.
    const int d = qCeil(2 * (m_innerMargin + m_lineLength) + m_lineWidth + 2);
    return { d, d };
}

void SpinnerView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timer.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    m_step = (m_step + 1) % m_numberOfLines;
    update();
}

void SpinnerView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(QRectF(rect()).center());
    const qreal step = 360.0 / m_numberOfLines;
    for (int i = 0; i < m_numberOfLines; ++i) {
        // Lines trail off behind the brightest one, clockwise from the top.
        const int age = (m_step - i + m_numberOfLines) % m_numberOfLines;
        QColor c = m_color;
        c.setAlphaF(qMax(0.15, 1.0 - static_cast<qreal>(age) / m_numberOfLines));
        QPen pen(c, m_lineWidth, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.save();
        p.rotate(i * step);
        p.drawLine(QPointF(0, -m_innerMargin), QPointF(0, -(m_innerMargin + m_lineLength)));
        p.restore();
    }
}
