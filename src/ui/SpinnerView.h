#pragma once

#include <QBasicTimer>
#include <QColor>
#include <QWidget>

// An indeterminate spinning progress indicator: a ring of lines, the brightest one stepping
// round one line at a time. Hidden while stopped.
class SpinnerView : public QWidget {
    Q_OBJECT
public:
    explicit SpinnerView(QWidget* parent = nullptr);

    qreal lineLength() const { return m_lineLength; }
    void setLineLength(qreal v);
    qreal lineWidth() const { return m_lineWidth; }
    void setLineWidth(qreal v);
    int numberOfLines() const { return m_numberOfLines; }
    void setNumberOfLines(int n);
    qreal innerMargin() const { return m_innerMargin; }
    void setInnerMargin(qreal v);
    QColor color() const { return m_color; }
    void setColor(const QColor& c);
    // Seconds for one full turn.
    qreal turnSeconds() const { return m_turnSeconds; }
    void setTurnSeconds(qreal s);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return m_timer.isActive(); }
    // Index of the brightest line.
    int currentStep() const { return m_step; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void restartTimer();

    qreal m_lineLength = 10.0;
    qreal m_lineWidth = 2.0;
    int m_numberOfLines = 12;
    qreal m_innerMargin = 8.0;
    QColor m_color = Qt::black;
    qreal m_turnSeconds = 0.6;
    int m_step = 0;
    QBasicTimer m_timer;
};
