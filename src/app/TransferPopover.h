#pragma once

#include "ui/ContentViewController.h"
#include "ui/SpinnerPopover.h"

#include <QObject>
#include <QPointer>

class NotificationCenter;
class QWidget;

// The spinner popover of an import or export: made anew for each transfer, beside `anchor`
// (the bank table), with the content that shows the progress and the Cancel button. Closing
// it (or presenting the next) lets the old one go once its events are done.
class TransferPopover : public QObject {
    Q_OBJECT
public:
    TransferPopover(QWidget& anchor, NotificationCenter* center);
    ~TransferPopover() override;

    void present();
    void close();
    void setProgress(int percent);

    SpinnerPopover* popover() const { return m_popover; }
    ContentViewController* viewController() const { return m_viewController; }

signals:
    // The popover's Cancel, or Escape.
    void cancelRequested();

private:
    QWidget& m_anchor;
    NotificationCenter* m_center;
    QPointer<SpinnerPopover> m_popover;
    QPointer<ContentViewController> m_viewController;
};
