#pragma once

#include <QFrame>

class QLabel;
class QProgressBar;
class QPushButton;

// How far a backup, restore, swap, copy or batch import has come: a strip across the foot of
// the bank table with what runs, a bar and a Stop button. It blocks nothing: the window stays
// live while the work runs on its thread.
class LibraryProgress : public QFrame {
    Q_OBJECT
public:
    explicit LibraryProgress(QWidget* table);

    // Shows the strip with `title` ("Backing up the pedal…") at 0 %.
    void start(const QString& title);
    // Fraction done, 0..1.
    void setFraction(double fraction);
    void finish();

    QLabel* title() const { return m_title; }
    QProgressBar* bar() const { return m_bar; }
    QPushButton* stopButton() const { return m_stop; }

signals:
    void stopRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QLabel* m_title;
    QProgressBar* m_bar;
    QPushButton* m_stop;
};
