#pragma once

#include <QPointer>
#include <QProgressBar>
#include <QWidget>

// The firmware transfer's progress: a grey band 20 high, holding a bar of the packets sent. It
// has a place of its own in the layout, just above `anchor` (the line over the transport row)
// in the anchor's column and as wide as it, so it never lies over the overview, the table or
// the sidebar, at any size of the window; the column makes room for it while it is shown.
//
// The first packet report puts it up and fixes the bar's maximum to that report's total; later
// reports only move the value, clamped to that maximum, whatever total they carry. remove()
// takes it down (nothing happens when none is shown); the next report puts up a new one.
// Its widgets are the anchor's siblings: the view going away takes them with it.
class FirmwareProgressOverlay {
public:
    static constexpr int kHeight = 20;

    explicit FirmwareProgressOverlay(QWidget& anchor);

    void showProgress(int packetIndex, int packetTotal);
    void remove();

    // None while no transfer is shown.
    QWidget* gressIndicBGView() const { return m_gressIndicBGView; }
    QProgressBar* gressIndic() const { return m_gressIndic; }

private:
    QWidget& m_anchor;
    QPointer<QWidget> m_gressIndicBGView;
    QPointer<QProgressBar> m_gressIndic;
};
