/*
 * Puts up the band and its bar on a progress report that finds no bar, and takes both down again
 * in remove(). The two widgets are held through QPointers, which turn null when remove() or the
 * anchor's parent deletes them, so testing a pointer tells whether there is something to build or
 * take down.
 */
#include "FirmwareProgressOverlay.h"

#include <QBoxLayout>
#include <QColor>
#include <QPalette>

FirmwareProgressOverlay::FirmwareProgressOverlay(QWidget& anchor)
    : m_anchor(anchor)
{
}

void FirmwareProgressOverlay::showProgress(int packetIndex, int packetTotal)
{
    if (!m_gressIndic) {
        QWidget* column = m_anchor.parentWidget();
        m_gressIndicBGView = new QWidget(column);
        m_gressIndicBGView->setObjectName(QStringLiteral("gressIndicBGView"));
        m_gressIndicBGView->setAutoFillBackground(true);
        m_gressIndicBGView->setFixedHeight(kHeight);
        QPalette pal = m_gressIndicBGView->palette();
        pal.setColor(QPalette::Window, QColor::fromRgbF(2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0));
        m_gressIndicBGView->setPalette(pal);
        // The bar fills the band, whatever width the column gives it.
        auto* fill = new QHBoxLayout(m_gressIndicBGView);
        fill->setContentsMargins(0, 0, 0, 0);
        m_gressIndic = new QProgressBar(m_gressIndicBGView);
        m_gressIndic->setObjectName(QStringLiteral("gressIndic"));
        m_gressIndic->setTextVisible(false);
        m_gressIndic->setMinimum(0);
        // A negative total becomes 0. The range is then 0 to 0, which QProgressBar draws as a busy
        // indicator.
        m_gressIndic->setMaximum(qMax(0, packetTotal));
        m_gressIndic->setValue(0);
        fill->addWidget(m_gressIndic);
        // Without a box layout around the anchor the band is placed by hand, 4 pixels clear of it,
        // and does not follow a later resize.
        if (auto* layout = column ? qobject_cast<QBoxLayout*>(column->layout()) : nullptr)
            layout->insertWidget(layout->indexOf(&m_anchor), m_gressIndicBGView);
        else
            m_gressIndicBGView->setGeometry(m_anchor.x(), m_anchor.y() - kHeight - 4, m_anchor.width(), kHeight);
        m_gressIndicBGView->show();
    }
    // With a maximum of 200, packet 250 shows as 200 and packet -1 as 0.
    m_gressIndic->setValue(qBound(m_gressIndic->minimum(), packetIndex, m_gressIndic->maximum()));
}

void FirmwareProgressOverlay::remove()
{
    if (m_gressIndic) {
        m_gressIndic->hide();
        // The bar is the band's child, so it goes first; deleting the band first would take the
        // bar with it.
        delete m_gressIndic;
    }
    // Deleting it takes it out of the column's layout as well.
    if (m_gressIndicBGView)
        delete m_gressIndicBGView;
}
