#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class ContentViewController;
class NotificationCenter;
class QVariantAnimation;

// A popover that stands beside a widget (the bank table) with its arrow towards it, while an
// import or export runs. It floats over the widget's window and follows the widget when it moves.
// It opens with a short zoom; once that has finished it posts SpinProgressIndicatorAnimationStop,
// so the work starts only when the popover is fully shown. Its Cancel button and Escape ask the
// owner to stop the work (cancelRequested) and close it; so does the owner when the work ends.
// Losing focus does not. While shown it holds the keyboard focus, and gives it back to where it
// was when it closes.
class SpinnerPopover : public QWidget {
    Q_OBJECT
public:
    enum class Edge { Left, Right, Top, Bottom };

    SpinnerPopover(ContentViewController* content, NotificationCenter* center);
    ~SpinnerPopover() override;

    // Presents the popover from the anchor's full bounds, preferably on `preferred` side of it,
    // vertically (or horizontally) centred on it. Where the anchor's window has no room on that
    // side it takes the opposite one, then above or below, whichever has more room.
    void showRelativeTo(QWidget* anchor, Edge preferred = Edge::Left);

    // Closes it; a second request does nothing.
    void closePopover();
    // The Cancel button and Escape: cancelRequested(), then closes.
    void cancel();

    ContentViewController* contentViewController() const { return m_content; }
    bool isShown() const { return m_shown; }
    bool isAnimating() const;
    Edge edge() const { return m_edge; }
    // The point of the arrow, in the window's coordinates.
    QPoint arrowTip() const;

    int animationDuration() const { return m_animationMs; }
    void setAnimationDuration(int ms) { m_animationMs = ms; }

    static constexpr int ArrowSize = 10;
    static constexpr int Gap = 2;
    static QColor bubbleColor();

signals:
    void didClose();
    // The user asked to stop the work the popover stands for.
    void cancelRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reposition();
    void finishOpening();
    QRect bubbleRect() const;

    QPointer<ContentViewController> m_content;
    NotificationCenter* m_center = nullptr;
    QPointer<QWidget> m_anchor;
    QPointer<QWidget> m_contentView;
    QPointer<QWidget> m_focusBefore;
    QVariantAnimation* m_animation = nullptr;
    QPixmap m_snapshot;
    Edge m_preferred = Edge::Left;
    Edge m_edge = Edge::Left;
    int m_animationMs = 160;
    bool m_shown = false;
    bool m_opened = false;
};
