#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <memory>

class QLabel;
class QPushButton;
class QWidget;
class SpinnerView;
namespace Ui {
class ContentViewController;
}

// The content of the import/export popover: a purple spinner and a progress line. The view is
// loaded from the "ContentViewController" form; the popover that shows it takes its size.
class ContentViewController : public QObject {
    Q_OBJECT
public:
    explicit ContentViewController(QObject* parent = nullptr);
    ~ContentViewController() override;

    // The loaded view. The popover that shows it becomes its parent; until then it is owned here.
    QWidget* view() const { return m_view; }
    SpinnerView* spinner() const { return m_spinner; }
    QLabel* progressLabel() const;
    // Stops the transfer; the popover answers it (SpinnerPopover::cancelRequested).
    QPushButton* cancelButton() const;

    // The popover's colours: a dark panel with light text, as the window's dialogs.
    static QColor panelColor() { return QColor(38, 23, 48); }
    static QColor textColor() { return QColor(231, 226, 238); }
    static QColor spinnerColor() { return QColor(214, 189, 240); }

    // Shows how far the work has come, clamped to 0..100.
    void setProgress(int percent);
    int progress() const { return m_progress; }

    // Spinner settings for the popover: 12 light violet lines (they stand on the dark panel),
    // 15 long, 1 wide, 12 from the centre, one turn every 0.6 s.
    static constexpr qreal SpinnerLineLength = 15.0;
    static constexpr qreal SpinnerLineWidth = 1.0;
    static constexpr int SpinnerLines = 12;
    static constexpr qreal SpinnerInnerMargin = 12.0;
    static constexpr qreal SpinnerTurnSeconds = 0.6;

protected:
    void viewDidLoad();

private:
    std::unique_ptr<Ui::ContentViewController> m_ui;
    QPointer<QWidget> m_view;
    SpinnerView* m_spinner = nullptr; // inside m_view
    int m_progress = -1;
};
