/*
 * Shows a loop's waveform with the played part in another colour, and turns clicks and drags into
 * seek requests. showSummary() takes the data and rebuild() draws it into two pixmaps, plain and
 * played; paintEvent() only copies a slice of each, split at the playhead, so a moving playhead
 * does not redraw the lines. While the mouse button is held, m_held takes the place of the
 * reported playhead.
 */
#include "WaveformView.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

const QColor kBackground(22, 12, 31); // the table header's violet
const QColor kCentre(58, 40, 74);
const QColor kPeaks(163, 155, 170); // the captions' grey
const QColor kPlayed(235, 227, 56); // the accent yellow
const QColor kText(163, 155, 170);
constexpr int kMargin = 8;

} // namespace

WaveformView::WaveformView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("waveformView"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("The selected loop; click to play from there"));
}

QSize WaveformView::sizeHint() const
{
    return { 400, 76 };
}

QSize WaveformView::minimumSizeHint() const
{
    return { 100, 76 };
}

void WaveformView::setState(State state, const QString& text)
{
    // Repeating the same message changes nothing. Ready goes on regardless, since it comes with a
    // new summary and a drag begun on the old loop must end.
    if (state != State::Ready && state == m_state && text == m_text)
        return;
    m_state = state;
    m_text = text;
    m_held.reset();
    if (state != State::Ready) {
        m_summary.reset();
        m_plain = QPixmap();
        m_played = QPixmap();
    }
    update();
}

void WaveformView::showEmpty(const QString& text)
{
    setState(State::Empty, text);
}

void WaveformView::showLoading()
{
    setState(State::Loading, QStringLiteral("Reading the loop\u2026"));
}

void WaveformView::showFailed(const QString& text)
{
    setState(State::Failed, text);
}

void WaveformView::showSummary(std::shared_ptr<const WaveformSummary> summary)
{
    if (!summary) {
        showEmpty(QString());
        return;
    }
    // Compared by pointer, before the move below empties the argument. The same summary again
    // keeps the pixmaps and a drag in progress.
    const bool same = m_state == State::Ready && summary == m_summary;
    m_summary = std::move(summary);
    if (!same) {
        setState(State::Ready, QString());
        rebuild();
    }
}

void WaveformView::setPlayhead(std::optional<double> fraction)
{
    // NaN and infinities count as the start; std::clamp() would let a NaN through.
    if (fraction)
        fraction = std::isfinite(*fraction) ? std::clamp(*fraction, 0.0, 1.0) : 0.0;
    // Only a playhead that lands on another pixel needs a repaint. -1 stands for none and cannot
    // clash with a position, as those begin at kMargin. During a drag the value is stored without
    // a repaint, because m_held is what is drawn.
    const auto pixel = [this](const std::optional<double>& f) { return f ? xOf(*f) : -1; };
    const bool moved = pixel(fraction) != pixel(m_playhead);
    m_playhead = fraction;
    if (moved && !m_held)
        update();
}

QRect WaveformView::band() const
{
    return rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
}

double WaveformView::fractionAt(int x) const
{
    const QRect r = band();
    if (r.width() <= 1)
        return 0.0;
    // Divides by the distance from the first to the last pixel, so both ends can be reached: in a
    // band from x 8 to 107, 8 gives 0.0 and 107 gives 1.0. Positions outside are clamped, which
    // lets a drag leave the widget. xOf() is the reverse.
    return std::clamp(static_cast<double>(x - r.left()) / (r.width() - 1), 0.0, 1.0);
}

int WaveformView::xOf(double fraction) const
{
    const QRect r = band();
    return r.left() + static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * std::max(r.width() - 1, 0)));
}

void WaveformView::rebuild()
{
    m_plain = QPixmap();
    m_played = QPixmap();
    const QRect r = band();
    if (!m_summary || r.width() < 1 || r.height() < 1)
        return;
    // Worked out in device pixels to stay sharp: a band 384 wide at a ratio of 1.5 gets 576
    // columns.
    const qreal dpr = devicePixelRatioF();
    const int width = static_cast<int>(std::lround(r.width() * dpr));
    const int height = static_cast<int>(std::lround(r.height() * dpr));
    const std::vector<WaveformSummary::Column> columns = m_summary->columns(width);
    // One vertical line per device pixel, from the column's lowest to its highest sample; at
    // least a pixel tall, so that silence still shows where the loop is.
    QVector<QLine> lines;
    lines.reserve(static_cast<qsizetype>(columns.size()));
    // Rows count downwards, so a sample of 1 falls on row 0 and -1 on the last one. With a height
    // of 61, half is 30 and a sample of 0.5 lands on row 15.
    const double half = (height - 1) / 2.0;
    for (int x = 0; x < static_cast<int>(columns.size()); ++x) {
        const auto& c = columns[static_cast<size_t>(x)];
        const int top = static_cast<int>(std::lround(half - std::clamp(c.max, -1.0f, 1.0f) * half));
        const int bottom = static_cast<int>(std::lround(half - std::clamp(c.min, -1.0f, 1.0f) * half));
        lines.append(QLine(x, std::min(top, bottom), x, std::max(top, bottom)));
    }
    for (auto [pixmap, colour] : { std::pair { &m_plain, kPeaks }, std::pair { &m_played, kPlayed } }) {
        QPixmap image(width, height);
        image.fill(kBackground);
        QPainter p(&image);
        p.setPen(kCentre);
        p.drawLine(0, static_cast<int>(std::lround(half)), width - 1, static_cast<int>(std::lround(half)));
        p.setPen(colour);
        p.drawLines(lines);
        p.end();
        // Set after the drawing, as the painter would otherwise scale the device pixel coordinates
        // used above.
        image.setDevicePixelRatio(dpr);
        *pixmap = image;
    }
}

void WaveformView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The pixmaps fit one band size only.
    if (m_state == State::Ready)
        rebuild();
}

void WaveformView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kBackground);
    const QRect r = band();
    if (m_state != State::Ready || m_plain.isNull()) {
        p.setPen(kText);
        p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, m_text);
        return;
    }
    const std::optional<double> head = m_held ? m_held : m_playhead;
    const int x = head ? xOf(*head) : r.left();
    const qreal dpr = m_plain.devicePixelRatio();
    // The split is counted in the pixmaps' own pixels, so the two slices meet at the same column.
    // Without a playhead it is 0 and the whole loop is drawn plain.
    const int split = static_cast<int>(std::lround((x - r.left()) * dpr));
    // The played part in the accent colour, the rest plain: two copies, whatever the loop.
    if (split > 0)
        p.drawPixmap(
            QRectF(r.left(), r.top(), split / dpr, r.height()), m_played, QRectF(0, 0, split, m_played.height()));
    p.drawPixmap(QRectF(r.left() + split / dpr, r.top(), (m_plain.width() - split) / dpr, r.height()), m_plain,
        QRectF(split, 0, m_plain.width() - split, m_plain.height()));
    if (head) {
        p.setPen(QPen(QColor(Qt::white), 2));
        p.drawLine(x, rect().top() + 2, x, rect().bottom() - 2);
    }
}

void WaveformView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_state != State::Ready) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A set m_held also tells the move and release handlers that a drag is under way.
    m_held = fractionAt(event->position().toPoint().x());
    update();
}

void WaveformView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_held) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    m_held = fractionAt(event->position().toPoint().x());
    update();
}

void WaveformView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_held || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const double fraction = fractionAt(event->position().toPoint().x());
    // Cleared before the signal goes out, so that a playhead the owner sets from its slot is
    // painted at once.
    m_held.reset();
    // Shown at once where the click went; the owner's next report confirms it.
    m_playhead = fraction;
    update();
    emit seekRequested(fraction);
}
