/*
 * Floats a bubble with an arrow beside an anchor widget, as a child of the anchor's window.
 * showRelativeTo() places it, takes a picture of the finished bubble and starts the animation;
 * paintEvent() scales that picture until finishOpening() brings in the live content, takes the
 * focus and emits the signal through m_center. closePopover() goes through finishOpening() as well
 * when it comes early. m_shown and m_opened carry this state, and reposition() runs again when the
 * anchor or its window moves or changes size.
 */
#include "SpinnerPopover.h"

#include "ContentViewController.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVariantAnimation>

SpinnerPopover::SpinnerPopover(ContentViewController* content, NotificationCenter* center)
    : m_content(content)
    , m_center(center)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    hide();
    // The content's view becomes a child of the popover and keeps the larger of its size and its
    // size hint on each axis: 100x80 with a hint of 120x60 becomes 120x80. reposition() builds the
    // popover's own size from this.
    if (m_content && m_content->view()) {
        m_contentView = m_content->view();
        m_contentView->setParent(this);
        m_contentView->resize(m_contentView->size().expandedTo(m_contentView->sizeHint()));
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Reaches the popover from a focus anywhere in the window, as a click elsewhere does not close
    // it.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &SpinnerPopover::cancel);
    if (m_content && m_content->cancelButton())
        connect(m_content->cancelButton(), &QPushButton::clicked, this, &SpinnerPopover::cancel);

    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // The animation moves nothing itself: each step asks for a repaint, and paintEvent() reads the
    // current value.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(m_animation, &QVariantAnimation::finished, this, &SpinnerPopover::finishOpening);
}

SpinnerPopover::~SpinnerPopover() = default;

QColor SpinnerPopover::bubbleColor()
{
    return ContentViewController::panelColor();
}

void SpinnerPopover::cancel()
{
    if (!m_shown)
        return;
    // A slot on cancelRequested may delete the popover, so its members are touched again only if
    // the guard still holds. If the slot has closed it instead, closePopover() returns at once.
    const QPointer<SpinnerPopover> self(this);
    emit cancelRequested();
    if (self)
        closePopover();
}

bool SpinnerPopover::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

// The popover's own rectangle less the ArrowSize strip that faces the anchor. With Edge::Left a
// widget 130 wide leaves 120 for the bubble and the last 10 for the arrow.
QRect SpinnerPopover::bubbleRect() const
{
    QRect r = rect();
    switch (m_edge) {
    case Edge::Left: // standing left of the anchor: the arrow points right
        return r.adjusted(0, 0, -ArrowSize, 0);
    case Edge::Right:
        return r.adjusted(ArrowSize, 0, 0, 0);
    case Edge::Top:
        return r.adjusted(0, 0, 0, -ArrowSize);
    case Edge::Bottom:
        return r.adjusted(0, ArrowSize, 0, 0);
    }
    return r;
}

QPoint SpinnerPopover::arrowTip() const
{
    // geometry() is in the parent's coordinates. QRect's right() and bottom() name the last pixel
    // inside, so Left and Top add 1 to reach the outer edge: a popover at x 0 and 130 wide has its
    // tip at 130.
    const QRect r = geometry();
    switch (m_edge) {
    case Edge::Left:
        return { r.right() + 1, r.center().y() };
    case Edge::Right:
        return { r.left(), r.center().y() };
    case Edge::Top:
        return { r.center().x(), r.bottom() + 1 };
    case Edge::Bottom:
        return { r.center().x(), r.top() };
    }
    return r.center();
}

void SpinnerPopover::showRelativeTo(QWidget* anchor, Edge preferred)
{
    if (!anchor || !anchor->window())
        return;
    if (m_anchor)
        m_anchor->removeEventFilter(this);
    m_anchor = anchor;
    m_preferred = preferred;
    // Changing the parent hides a widget, so this comes before show(). reposition() needs it too,
    // as it measures against the parent.
    setParent(anchor->window());
    anchor->installEventFilter(this);
    // The window is watched as well, because its size decides how much room each side has.
    anchor->window()->installEventFilter(this);

    // Placed before the picture is taken, since the size and m_edge decide what the picture looks
    // like.
    reposition();
    m_shown = true;
    m_opened = false;
    // The window's own record of its focus: right after a panel has closed the window may not
    // be active again yet, and the application's focus is then nowhere or still in the panel.
    if (QWidget* focus = anchor->window()->focusWidget(); focus && focus != this && !isAncestorOf(focus))
        m_focusBefore = focus;

    // The zoom scales a picture of the finished popover; the live content appears when it ends.
    if (m_contentView)
        m_contentView->show();
    // The content has to be visible here to be part of the picture, and hidden afterwards, or it
    // would stand at full size over the zoom.
    m_snapshot = grab();
    if (m_contentView)
        m_contentView->hide();
    show();
    raise();
    m_animation->stop();
    // A duration of 0 or less is raised to 1 ms, so the opening still ends through the animation's
    // finished signal.
    m_animation->setDuration(qMax(1, m_animationMs));
    m_animation->start();
}

// Called by the animation's end or by an early closePopover(); m_opened lets only the first call
// through. On an early close m_shown is already false, so content and focus are left alone and
// only the signal goes out.
void SpinnerPopover::finishOpening()
{
    if (m_opened)
        return;
    m_opened = true;
    m_snapshot = QPixmap();
    if (m_contentView && m_shown)
        m_contentView->show();
    update();
    if (m_shown) {
        // Escape and Space go to the popover's Cancel, not to the window's commands.
        if (m_content && m_content->cancelButton() && m_content->cancelButton()->isVisibleTo(this))
            m_content->cancelButton()->setFocus(Qt::PopupFocusReason);
        else
            setFocus(Qt::PopupFocusReason);
    }
    qCDebug(lcUi) << "spinner popover opened";
    if (m_center)
        emit m_center->SpinProgressIndicatorAnimationStop();
}

void SpinnerPopover::closePopover()
{
    if (!m_shown)
        return;
    // Cleared before anything else, so that finishOpening() below does not take the focus for a
    // popover about to vanish, and a slot that calls closePopover() again gets no further than the
    // check above.
    m_shown = false;
    // Closing while it still opens must not lose the start signal the work waits for.
    if (!m_opened) {
        m_animation->stop();
        finishOpening();
    }
    // Back to where the keyboard was before the popover took it (the table), before hiding
    // moves it on to whatever control comes next.
    const QWidget* focus = window() ? window()->focusWidget() : nullptr;
    // The focus goes back only if it is nowhere or inside the popover; a control the user has
    // moved to in the meantime keeps it. The guarded pointer reads as null if the former widget is
    // gone.
    if (m_focusBefore && m_focusBefore->isVisible() && (!focus || focus == this || isAncestorOf(focus)))
        m_focusBefore->setFocus(Qt::PopupFocusReason);
    hide();
    if (m_anchor) {
        m_anchor->removeEventFilter(this);
        if (m_anchor->window())
            m_anchor->window()->removeEventFilter(this);
    }
    // Emitted last, once the popover is hidden and the filters are off, so a slot may show it
    // again.
    emit didClose();
}

void SpinnerPopover::reposition()
{
    QWidget* host = parentWidget();
    if (!m_anchor || !host)
        return;
    const QSize content = m_contentView ? m_contentView->size() : QSize(120, 120);
    // All positions are in the host's coordinates, the ones setGeometry() takes for a child
    // widget.
    const QRect a(m_anchor->mapTo(host, QPoint(0, 0)), m_anchor->size());
    const QRect area = host->rect();

    const int wH = content.width() + ArrowSize; // beside the anchor
    const int hV = content.height() + ArrowSize; // above or below
    // Free pixels on each side after the gap. In a window 800 wide with the anchor on x 300 to
    // 699, the left has 300 - 2 = 298 and the right 799 - 699 - 2 = 98; content 120 wide needs 130
    // with its arrow and fits only on the left.
    const int roomLeft = a.left() - Gap - area.left();
    const int roomRight = area.right() - a.right() - Gap;
    const int roomTop = a.top() - Gap - area.top();
    const int roomBottom = area.bottom() - a.bottom() - Gap;
    auto fits = [&](Edge e) {
        switch (e) {
        case Edge::Left:
            return roomLeft >= wH;
        case Edge::Right:
            return roomRight >= wH;
        case Edge::Top:
            return roomTop >= hV;
        case Edge::Bottom:
            return roomBottom >= hV;
        }
        return false;
    };
    auto opposite = [](Edge e) {
        switch (e) {
        case Edge::Left:
            return Edge::Right;
        case Edge::Right:
            return Edge::Left;
        case Edge::Top:
            return Edge::Bottom;
        case Edge::Bottom:
            return Edge::Top;
        }
        return e;
    };
    const bool horizontal = m_preferred == Edge::Left || m_preferred == Edge::Right;
    Edge edge = m_preferred;
    if (!fits(edge)) {
        if (fits(opposite(edge))) {
            edge = opposite(edge);
        } else if (horizontal) {
            // Neither side fits, so the roomier of above and below is taken without asking whether
            // it fits; a tie goes below. The bounding further down shifts the popover inside if
            // needed.
            edge = roomTop > roomBottom ? Edge::Top : Edge::Bottom;
        } else {
            edge = roomLeft > roomRight ? Edge::Left : Edge::Right;
        }
    }
    m_edge = edge;

    QRect g;
    // The arrow's end stands Gap pixels off the anchor and the other axis is centred on it. With
    // the anchor's left at 300 and wH 130, Left begins at 300 - 2 - 130 = 168.
    switch (edge) {
    case Edge::Left:
        g = QRect(a.left() - Gap - wH, a.center().y() - content.height() / 2, wH, content.height());
        break;
    case Edge::Right:
        g = QRect(a.right() + 1 + Gap, a.center().y() - content.height() / 2, wH, content.height());
        break;
    case Edge::Top:
        g = QRect(a.center().x() - content.width() / 2, a.top() - Gap - hV, content.width(), hV);
        break;
    case Edge::Bottom:
        g = QRect(a.center().x() - content.width() / 2, a.bottom() + 1 + Gap, content.width(), hV);
        break;
    }
    // Keep the whole bubble inside the window even when no side had room.
    g.moveLeft(qBound(area.left(), g.left(), qMax(area.left(), area.right() - g.width() + 1)));
    // The inner qMax() stops the upper bound from falling below the lower one when the popover is
    // taller than the window; it then starts at the top and its lower end is cut off.
    g.moveTop(qBound(area.top(), g.top(), qMax(area.top(), area.bottom() - g.height() + 1)));
    setGeometry(g);
    // Follows setGeometry(), because bubbleRect() depends on the new size and on m_edge.
    if (m_contentView)
        m_contentView->move(bubbleRect().topLeft());
    update();
}

bool SpinnerPopover::eventFilter(QObject* watched, QEvent* event)
{
    // The events are only observed here and still go on to the widget they were meant for.
    if (m_shown && (watched == m_anchor || (m_anchor && watched == m_anchor->window()))) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::LayoutRequest:
            reposition();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SpinnerPopover::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        cancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SpinnerPopover::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    if (!m_opened && isAnimating() && !m_snapshot.isNull()) {
        // Zoom out of the arrow's point.
        const qreal t = m_animation->currentValue().toReal();
        // Grows from 0.55 of the size at t = 0 through 0.775 at t = 0.5 to full size at t = 1. The
        // opacity runs ahead and is full from about t = 0.71.
        const qreal scale = 0.55 + 0.45 * t;
        // Subtracting pos() brings the tip into the popover's coordinates. Moving the origin there
        // and back around the scaling keeps the tip fixed while the rest grows.
        const QPointF tip = QPointF(arrowTip() - pos());
        p.setOpacity(qBound(0.0, t * 1.4, 1.0));
        p.translate(tip);
        p.scale(scale, scale);
        p.translate(-tip);
        // The picture's width counts device pixels: 260 at a ratio of 2 is drawn 130 wide.
        const qreal dpr = m_snapshot.devicePixelRatio();
        p.drawPixmap(
            QRectF(0, 0, m_snapshot.width() / dpr, m_snapshot.height() / dpr), m_snapshot, QRectF(m_snapshot.rect()));
        return;
    }

    // Inset by half a pixel so that the outline, one pixel wide, falls on whole pixels inside the
    // widget.
    const QRectF b = QRectF(bubbleRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(b, 8, 8);
    QPolygonF arrow;
    const qreal s = ArrowSize;
    // The arrow's base reaches one pixel into the bubble, so that united() merges both into a
    // single outline with no line across the joint.
    switch (m_edge) {
    case Edge::Left:
        arrow << QPointF(b.right() - 1, b.center().y() - s) << QPointF(width(), b.center().y())
              << QPointF(b.right() - 1, b.center().y() + s);
        break;
    case Edge::Right:
        arrow << QPointF(b.left() + 1, b.center().y() - s) << QPointF(0, b.center().y())
              << QPointF(b.left() + 1, b.center().y() + s);
        break;
    case Edge::Top:
        arrow << QPointF(b.center().x() - s, b.bottom() - 1) << QPointF(b.center().x(), height())
              << QPointF(b.center().x() + s, b.bottom() - 1);
        break;
    case Edge::Bottom:
        arrow << QPointF(b.center().x() - s, b.top() + 1) << QPointF(b.center().x(), 0)
              << QPointF(b.center().x() + s, b.top() + 1);
        break;
    }
    QPainterPath arrowPath;
    arrowPath.addPolygon(arrow);
    arrowPath.closeSubpath();
    path = path.united(arrowPath);
    p.setPen(QPen(QColor(235, 227, 56), 1.0));
    p.setBrush(bubbleColor());
    p.drawPath(path);
}
