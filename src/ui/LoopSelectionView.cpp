/*
 * Draws a start and an end handle over the waveform and turns mouse and keyboard input into
 * requests. A press picks the nearer handle and a drag moves it at once in the view's own copy of
 * the positions; the release and the arrow keys only emit signals and wait for setSelection to
 * bring the result. Painting and the mouse do nothing of their own until the waveform is ready and
 * the total is above zero, since pixels and frames are converted through that total.
 */
#include "LoopSelectionView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

const QColor kOutside(0, 0, 0, 150);
const QColor kHandle(163, 155, 170);
const QColor kActive(235, 227, 56); // the accent yellow

} // namespace

LoopSelectionView::LoopSelectionView(QWidget* parent)
    : WaveformView(parent)
{
    setObjectName(QStringLiteral("loopSelectionView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::SizeHorCursor);
    setToolTip(QStringLiteral("Drag the start and end of the loop; Left/Right move the chosen end by 10 ms, "
                              "Shift by a beat, Tab chooses the other end"));
    setAccessibleName(QStringLiteral("Loop selection"));
}

QSize LoopSelectionView::sizeHint() const
{
    return { 720, 160 };
}

QSize LoopSelectionView::minimumSizeHint() const
{
    return { 200, 96 };
}

// Emits nothing, so the owner can call it while answering one of the view's signals. The values
// are stored unchecked: start may lie past end.
void LoopSelectionView::setSelection(qint64 start, qint64 end, qint64 total)
{
    if (start == m_start && end == m_end && total == m_total)
        return;
    m_start = start;
    m_end = end;
    m_total = total;
    update();
}

// The signal goes out only on a real change, so a listener that sets the same handle again ends
// there.
void LoopSelectionView::setActiveHandle(Handle handle)
{
    if (handle == m_active)
        return;
    m_active = handle;
    update();
    emit activeHandleChanged(handle);
}

int LoopSelectionView::xOfFrame(qint64 frame) const
{
    // A total of zero would divide by zero, so such a frame is placed at fraction 0.
    return xOf(m_total > 0 ? static_cast<double>(frame) / static_cast<double>(m_total) : 0.0);
}

qint64 LoopSelectionView::frameAt(int x) const
{
    // Rounds to the nearest frame: fraction 0.25 of 1001 frames is 250.25, which gives 250.
    return std::llround(fractionAt(x) * static_cast<double>(m_total));
}

bool LoopSelectionView::event(QEvent* event)
{
    // Tab belongs to the handles here, not to the dialog's focus chain: the view is where the
    // keys move them. Shift+Tab leaves as usual.
    if (event->type() == QEvent::KeyPress) {
        // Caught here because QWidget::event would use Tab to move the focus before keyPressEvent
        // saw it.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier) {
            setActiveHandle(m_active == Handle::Start ? Handle::End : Handle::Start);
            return true;
        }
    }
    return WaveformView::event(event);
}

void LoopSelectionView::keyPressEvent(QKeyEvent* event)
{
    const int direction = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    // Arrows on the numeric keypad carry this modifier; dropping it lets them work like the plain
    // ones. Ctrl or Alt with an arrow still goes to the base class.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (direction == 0 || (mods != Qt::NoModifier && mods != Qt::ShiftModifier)) {
        WaveformView::keyPressEvent(event);
        return;
    }
    // Nothing moves here: the handle stays put until the owner calls setSelection.
    emit stepRequested(m_active, direction, mods == Qt::ShiftModifier);
}

void LoopSelectionView::paintEvent(QPaintEvent* event)
{
    // The waveform comes first, as the dimming and the handles are laid over it.
    WaveformView::paintEvent(event);
    if (state() != State::Ready || m_total <= 0)
        return;
    QPainter p(this);
    // With the handles at x 100 and 300, the columns up to 99 and from 301 are dimmed. The min and
    // max below keep this right when one handle has been dragged past the other.
    const int xs = xOfFrame(m_start);
    const int xe = xOfFrame(m_end);
    const QRect r = rect();
    // What the import leaves out, dimmed: the loop is what stays bright.
    p.fillRect(QRect(QPoint(r.left(), r.top()), QPoint(std::min(xs, xe) - 1, r.bottom())), kOutside);
    p.fillRect(QRect(QPoint(std::max(xs, xe) + 1, r.top()), QPoint(r.right(), r.bottom())), kOutside);
    for (const Handle h : { Handle::Start, Handle::End }) {
        const bool active = h == m_active;
        const int x = h == Handle::Start ? xs : xe;
        p.setPen(QPen(active ? kActive : kHandle, active ? 2 : 1));
        p.drawLine(x, r.top(), x, r.bottom());
        // A flag at the top, pointing into the loop, tells start from end at a glance.
        const int dir = h == Handle::Start ? 1 : -1;
        // A start at x 100 gives a triangle from 100 to 108, an end at 300 one from 300 back to
        // 292.
        const QPoint flag[3] = { QPoint(x, r.top()), QPoint(x + dir * 8, r.top()), QPoint(x, r.top() + 8) };
        p.setBrush(active ? kActive : kHandle);
        p.setPen(Qt::NoPen);
        p.drawPolygon(flag, 3);
    }
    if (hasFocus()) {
        p.setPen(QPen(kActive, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        // A one-pixel outline reaches one pixel past its rectangle on the right and bottom, so it
        // is shrunk to stay visible.
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
}

void LoopSelectionView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || state() != State::Ready || m_total <= 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const int x = event->position().toPoint().x();
    // With handles at x 100 and 300, a press at 180 is 80 and 120 away and takes the start; at 200
    // both are 100 away and the end wins.
    const int ds = std::abs(x - xOfFrame(m_start));
    const int de = std::abs(x - xOfFrame(m_end));
    // The nearer handle comes to the pointer, so a press on a handle takes that one (the end on
    // a tie: a press past a selection of no length still widens it).
    const Handle h = ds < de ? Handle::Start : Handle::End;
    m_dragging = h;
    setActiveHandle(h);
    // Written straight into the selection, unsnapped, so that the handle follows the pointer
    // without waiting for the owner.
    position(h) = frameAt(x);
    update();
    emit handleDragged(h, position(h));
}

void LoopSelectionView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    position(*m_dragging) = frameAt(event->position().toPoint().x());
    update();
    emit handleDragged(*m_dragging, position(*m_dragging));
}

void LoopSelectionView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_dragging || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // The drag is closed before the signal goes out, so a listener already finds the view out of
    // its drag.
    const Handle h = *std::exchange(m_dragging, std::nullopt);
    // The release position is only reported; until the owner answers, the handle stays where the
    // last press or move put it.
    emit handleMoved(h, frameAt(event->position().toPoint().x()));
}
