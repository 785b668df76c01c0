/*
 * Shows one spinner popover at a time and passes its cancel request on. present() closes what is
 * there, then builds new content and a popover around it; setProgress() reaches that content and
 * does nothing when none is shown.
 */
#include "TransferPopover.h"

TransferPopover::TransferPopover(QWidget& anchor, NotificationCenter* center)
    : m_anchor(anchor)
    , m_center(center)
{
}

TransferPopover::~TransferPopover()
{
    if (m_viewController)
        delete m_viewController;
}

void TransferPopover::present()
{
    close();
    m_viewController = new ContentViewController;
    m_popover = new SpinnerPopover(m_viewController, m_center);
    connect(m_popover, &SpinnerPopover::cancelRequested, this, &TransferPopover::cancelRequested);
    m_popover->showRelativeTo(&m_anchor, SpinnerPopover::Edge::Left);
}

void TransferPopover::close()
{
    if (m_popover) {
        m_popover->closePopover();
        // Deleted later rather than now, since close() may be called from within the popover's own
        // cancel signal.
        m_popover->deleteLater();
    }
    if (m_viewController)
        m_viewController->deleteLater();
    // Deletion is still pending, so the pointers are emptied by hand to keep later calls off the
    // old objects.
    m_popover = nullptr;
    m_viewController = nullptr;
}

void TransferPopover::setProgress(int percent)
{
    if (m_viewController)
        m_viewController->setProgress(percent);
}
