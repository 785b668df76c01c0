#pragma once

#include <QPointer>
#include <QProgressBar>
#include <QWidget>

// The firmware transfer's progress over the device view: a grey band of 200 x 20 at (60, 100)
// from the host's bottom-left corner, holding a bar of the packets sent.
//
// The first packet report puts it up and fixes the bar's maximum to that report's total; later
// reports only move the value, clamped to that maximum, whatever total they carry. remove()
// takes it down (nothing happens when none is shown); the next report puts up a new one. The
// band keeps its place from the bottom edge as long as the host calls place() on each resize.
// Its widgets are the host's children: the host going away takes them with it.
class FirmwareProgressOverlay {
public:
    explicit FirmwareProgressOverlay(QWidget& host);

    void showProgress(int packetIndex, int packetTotal);
    void remove();
    void place();

    // None while no transfer is shown.
    QWidget* gressIndicBGView() const { return m_gressIndicBGView; }
    QProgressBar* gressIndic() const { return m_gressIndic; }

private:
    QWidget& m_host;
    QPointer<QWidget> m_gressIndicBGView;
    QPointer<QProgressBar> m_gressIndic;
};
