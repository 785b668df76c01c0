#pragma once

#include "audio/WaveformPeaks.h"

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

// The overview of one loop: its peaks as a band across the widget, the part already played in
// the accent colour, and the playhead. A press shows where it would move the playhead, and the
// release asks for the seek there (as the progress slider does: the move comes on release).
//
// It draws what it is given and nothing more: which loop, and where it plays, is the owner's
// business. Painting copies two pixmaps made once per summary and width, so a repaint costs
// the same for a loop of a second as for one of twenty minutes.
class WaveformView : public QWidget {
    Q_OBJECT
public:
    enum class State {
        Empty, // no loop to show; the text says why
        Loading, // the overview is being computed
        Ready,
        Failed, // the loop could not be read; the text says why
    };

    explicit WaveformView(QWidget* parent = nullptr);

    void showEmpty(const QString& text);
    void showLoading();
    void showSummary(std::shared_ptr<const WaveformSummary> summary);
    void showFailed(const QString& text);

    // Where the loop plays, as a fraction of it; none hides the playhead.
    void setPlayhead(std::optional<double> fraction);

    State state() const { return m_state; }
    QString text() const { return m_text; }
    std::optional<double> playhead() const { return m_playhead; }
    const std::shared_ptr<const WaveformSummary>& summary() const { return m_summary; }

    // The fraction of the loop under x (clamped to the drawing), and the x of a fraction.
    double fractionAt(int x) const;
    int xOf(double fraction) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A click or drag has ended at `fraction` of the loop.
    void seekRequested(double fraction);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setState(State state, const QString& text);
    void rebuild();
    QRect band() const;

    State m_state = State::Empty;
    QString m_text;
    std::shared_ptr<const WaveformSummary> m_summary;
    std::optional<double> m_playhead;
    std::optional<double> m_held; // where a press or drag holds the playhead
    // The peaks drawn once for the current size: in the plain and in the accent colour.
    QPixmap m_plain;
    QPixmap m_played;
};
