#pragma once

#include "DeviceViewControls.h"

#include <QObject>

// The window by keyboard: every control takes the focus and shows it; Tab goes from the bank
// table through the transport to the bank actions and back; Space on a focused button presses
// that button rather than the window's play/pause shortcut.
class KeyboardNavigation : public QObject {
    Q_OBJECT
public:
    // `repeat`: the transport's Repeat button, after Stop in the order; none where there is none.
    KeyboardNavigation(const DeviceViewControls& controls, QWidget* repeat);

    // The controls in Tab order, starting at the bank table.
    QList<QWidget*> tabOrder() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DeviceViewControls m_controls;
    QWidget* m_repeat;
};
