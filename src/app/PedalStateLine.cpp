/*
 * Lays a yellow label over the bank table's headers and works out its text and visibility from two
 * stored inputs, the firmware flag and the reason. The setters store their value and then call
 * show(), which derives the rest afresh. A percentage set before setFirmwareRunning() is lost,
 * since that call returns it to zero.
 */
#include "PedalStateLine.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <algorithm>

PedalStateLine::PedalStateLine(QWidget& host, QTableView& table)
    : m_host(host)
    , m_table(table)
    , m_label(new QLabel(&host))
{
    m_label->setObjectName(QStringLiteral("updateStateLine"));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setAutoFillBackground(true);
    m_label->setStyleSheet(
        QStringLiteral("QLabel#updateStateLine { background: rgb(235, 227, 56); color: rgb(29, 14, 41); "
                       "font-weight: bold; padding: 4px; }"));
    m_label->hide();
}

void PedalStateLine::setBusy(const QString& reason)
{
    m_reason = reason;
    show();
}

void PedalStateLine::setFirmwareRunning(bool running)
{
    m_firmware = running;
    m_percent = 0;
    show();
}

void PedalStateLine::setPercent(int percent)
{
    m_percent = percent;
    show();
}

void PedalStateLine::show()
{
    const bool visible = m_firmware || !m_reason.isEmpty();
    // The firmware warning wins, but the reason stays stored and is shown again if the flag drops
    // while it is still set.
    if (m_firmware)
        m_label->setText(QStringLiteral("Updating firmware \u2014 do not unplug the pedal (%1 %)").arg(m_percent));
    else
        m_label->setText(m_reason);
    // Only the step from hidden to visible places and raises the label; while it stays visible,
    // place() has to come from outside to follow the table.
    if (visible && !m_label->isVisible()) {
        place();
        m_label->raise();
    }
    m_label->setVisible(visible);
}

void PedalStateLine::place()
{
    // The table sits inside panels of its own: its place is mapped into the host, and the
    // line covers the table's column headers, where no bank is hidden by it.
    const QRect table(m_table.mapTo(&m_host, QPoint(0, 0)), m_table.size());
    const int height = std::max(m_label->sizeHint().height(), m_table.horizontalHeader()->height());
    m_label->setGeometry(table.x(), table.y(), table.width(), height);
}
