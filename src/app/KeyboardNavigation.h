#pragma once

#include <QObject>

class BrumoDeviceView;

// The window by keyboard: every control takes the focus and shows it; Tab goes from the bank
// table through the transport to the bank actions and back; Space on a focused button presses
// that button rather than the window's play/pause shortcut.
class KeyboardNavigation : public QObject {
    Q_OBJECT
public:
    explicit KeyboardNavigation(BrumoDeviceView& view);

    // The controls in Tab order, starting at the bank table.
    QList<QWidget*> tabOrder() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    BrumoDeviceView& m_view;
};
