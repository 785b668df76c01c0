#include "FirmwareStateLine.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <algorithm>

FirmwareStateLine::FirmwareStateLine(QWidget& host, QTableView& table)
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

void FirmwareStateLine::setRunning(bool running)
{
    if (running) {
        setPercent(0);
        place();
        m_label->raise();
    }
    m_label->setVisible(running);
}

void FirmwareStateLine::setPercent(int percent)
{
    m_label->setText(QStringLiteral("Updating firmware \u2014 do not unplug the pedal (%1 %)").arg(percent));
}

void FirmwareStateLine::place()
{
    // The table sits inside panels of its own: its place is mapped into the host, and the
    // line covers the table's column headers, where no bank is hidden by it.
    const QRect table(m_table.mapTo(&m_host, QPoint(0, 0)), m_table.size());
    const int height = std::max(m_label->sizeHint().height(), m_table.horizontalHeader()->height());
    m_label->setGeometry(table.x(), table.y(), table.width(), height);
}
