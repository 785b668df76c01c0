#include "FirmwareProgressOverlay.h"

#include <QColor>
#include <QPalette>

FirmwareProgressOverlay::FirmwareProgressOverlay(QWidget& host)
    : m_host(host)
{
}

void FirmwareProgressOverlay::showProgress(int packetIndex, int packetTotal)
{
    if (!m_gressIndic) {
        m_gressIndicBGView = new QWidget(&m_host);
        m_gressIndicBGView->setObjectName(QStringLiteral("gressIndicBGView"));
        m_gressIndicBGView->setAutoFillBackground(true);
        QPalette pal = m_gressIndicBGView->palette();
        pal.setColor(QPalette::Window, QColor::fromRgbF(2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0));
        m_gressIndicBGView->setPalette(pal);
        m_gressIndic = new QProgressBar(m_gressIndicBGView);
        m_gressIndic->setObjectName(QStringLiteral("gressIndic"));
        m_gressIndic->setGeometry(0, 0, 200, 20);
        m_gressIndic->setTextVisible(false);
        m_gressIndic->setMinimum(0);
        m_gressIndic->setMaximum(qMax(0, packetTotal));
        m_gressIndic->setValue(0);
        place();
        m_gressIndicBGView->show();
        m_gressIndicBGView->raise();
    }
    m_gressIndic->setValue(qBound(m_gressIndic->minimum(), packetIndex, m_gressIndic->maximum()));
}

void FirmwareProgressOverlay::remove()
{
    if (m_gressIndic) {
        m_gressIndic->hide();
        delete m_gressIndic;
    }
    if (m_gressIndicBGView)
        delete m_gressIndicBGView;
}

void FirmwareProgressOverlay::place()
{
    if (m_gressIndicBGView)
        m_gressIndicBGView->setGeometry(60, m_host.height() - 100 - 20, 200, 20);
}
