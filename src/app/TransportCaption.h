#pragma once

#include <QObject>
#include <QPointer>

class BrumoDeviceView;
class QLabel;

// Around the transport's time label: the bank it concerns before it and the loop's length
// after it ("BANK3 · 00:12 / 00:30"). The time label itself keeps its own texts. The caption
// names the loaded loop, the one the transport last started, and nothing else: selecting
// another row does not change it, nor does the loop's end, Stop or a rescan that still finds
// that bank; a rescan that no longer finds it (the pedal gone), or finds another loop in it (an
// import), clears it. Before any loop has been started it names none. It also marks the loaded row in the bank table while it plays
// or is paused.
class TransportCaption : public QObject {
    Q_OBJECT
public:
    explicit TransportCaption(BrumoDeviceView& view);

    QLabel* bankLabel() const { return m_bank; }
    QLabel* lengthLabel() const { return m_length; }
    // The three labels' texts joined, as a user reads them.
    QString text() const;
    // The bank code of the loaded loop; empty when none.
    const QString& loadedBank() const { return m_loadedCode; }

public slots:
    void refresh();

private:
    BrumoDeviceView& m_view;
    QPointer<QLabel> m_bank;
    QPointer<QLabel> m_length;
    QString m_loadedCode;
    QString m_loadedTime; // the loaded loop's length as the scan gave it
    const void* m_lastPlayer = nullptr; // only compared: which player was seen last
    int m_lastRow = -1;
};
