#pragma once

#include "WaveformView.h"

#include <optional>

// The loop editor's waveform: the overview of a whole source file (WaveformView's drawing) with
// the part an import would take marked between two handles, start and end. What lies outside
// the selection is dimmed; the handle the keys move is drawn in the accent colour.
//
// The view proposes and the owner decides: a handle dragged by the mouse follows the pointer
// (handleDragged) and, on release, handleMoved asks the owner to put it there; the owner snaps
// it and hands the result back through setSelection. Left/Right ask for a small step and
// Shift+Left/Right for a beat (stepRequested); Tab changes which handle the keys move.
// Positions are frames of the source; the view needs their total to place them.
class LoopSelectionView : public WaveformView {
    Q_OBJECT
public:
    enum class Handle { Start, End };

    explicit LoopSelectionView(QWidget* parent = nullptr);

    void setSelection(qint64 start, qint64 end, qint64 total);
    qint64 start() const { return m_start; }
    qint64 end() const { return m_end; }
    qint64 total() const { return m_total; }

    void setActiveHandle(Handle handle);
    Handle activeHandle() const { return m_active; }

    // The x of a frame, and the frame under an x (clamped to the source).
    int xOfFrame(qint64 frame) const;
    qint64 frameAt(int x) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void handleDragged(Handle handle, qint64 frame);
    void handleMoved(Handle handle, qint64 frame);
    // `direction` -1 or +1; `beat`: a beat's step rather than the small one.
    void stepRequested(Handle handle, int direction, bool beat);
    void activeHandleChanged(Handle handle);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    qint64& position(Handle handle) { return handle == Handle::Start ? m_start : m_end; }

    qint64 m_start = 0;
    qint64 m_end = 0;
    qint64 m_total = 0;
    Handle m_active = Handle::Start;
    std::optional<Handle> m_dragging;
};
