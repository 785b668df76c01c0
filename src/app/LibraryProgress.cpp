/*
 * Shows a progress strip laid over the foot of the table it is a child of. The owner calls
 * start(), then setFraction() as the work advances, then finish(); pressing Stop just emits
 * stopRequested, and the strip stays up until finish() hides it. An event filter on the table
 * moves the strip when the table is resized.
 */
#include "LibraryProgress.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <cmath>

LibraryProgress::LibraryProgress(QWidget* table)
    : QFrame(table)
    , m_title(new QLabel(this))
    , m_bar(new QProgressBar(this))
    , m_stop(new QPushButton(QStringLiteral("Stop"), this))
{
    setObjectName(QStringLiteral("libraryProgress"));
    m_title->setObjectName(QStringLiteral("libraryProgressTitle"));
    m_bar->setObjectName(QStringLiteral("libraryProgressBar"));
    m_stop->setObjectName(QStringLiteral("libraryStop"));
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("QFrame#libraryProgress { background: rgb(244, 240, 248); border-radius: 6px; }"
                                 "QLabel#libraryProgressTitle { color: rgb(29, 14, 41); }"));
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setMinimumWidth(160);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->addWidget(m_title, 1);
    row->addWidget(m_bar, 1);
    row->addWidget(m_stop);
    connect(m_stop, &QPushButton::clicked, this, [this] {
        // One press turns the button off, so a run sends one request and gets one suffix; start()
        // turns it on again.
        m_stop->setEnabled(false);
        m_title->setText(m_title->text() + QStringLiteral(" (stopping)"));
        emit stopRequested();
    });
    table->installEventFilter(this);
    hide();
}

void LibraryProgress::start(const QString& title)
{
    m_title->setText(title);
    m_bar->setValue(0);
    m_stop->setEnabled(true);
    place();
    show();
    raise();
}

void LibraryProgress::setFraction(double fraction)
{
    // Thousandths, as the bar's range: 0.4567 gives 457, and 1.2 is held at 1000.
    m_bar->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000.0)));
}

void LibraryProgress::finish()
{
    hide();
}

bool LibraryProgress::eventFilter(QObject* watched, QEvent* event)
{
    // While hidden it need not follow, since start() places it before showing it.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QFrame::eventFilter(watched, event);
}

void LibraryProgress::place()
{
    // Across the foot of the table, where the last banks may hide under it for a while but the
    // column headers and the selected row mostly stay in sight.
    const QWidget* table = parentWidget();
    const int height = sizeHint().height();
    // A table 600 wide and 400 high with a hint height of 40 gives a strip at (12, 348), 576 wide.
    setGeometry(12, table->height() - height - 12, table->width() - 24, height);
}
