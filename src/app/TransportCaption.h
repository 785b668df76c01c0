#pragma once

#include <QObject>
#include <QPointer>

class BankTableModel;
class BankTableView;
class QLabel;
class TransportControls;

// Around the transport's time label: the bank it concerns before it and the loop's length
// after it ("BANK3 · 00:12 / 00:30"). The time label itself keeps its own texts. The caption
// names the loaded loop, the one the transport last started, and nothing else: selecting
// another row does not change it, nor does the loop's end, Stop or a rescan that still finds
// that bank; a rescan that no longer finds it (the pedal gone), or finds another loop in it (an
// import), clears it. Before any loop has been started it names none. It also marks the loaded row in the bank table
// while it plays or is paused.
class TransportCaption : public QObject {
    Q_OBJECT
public:
    // `time`: the transport's time label, which the caption's labels go either side of. The
    // caption is the view's child (`parent`); whoever wires the window calls refresh() after a
    // change of which commands can run, as the play/pause look changes the table's mark.
    TransportCaption(
        QLabel& time, BankTableView& table, BankTableModel& banks, TransportControls& transport, QObject* parent);

    QLabel* bankLabel() const { return m_bank; }
    QLabel* lengthLabel() const { return m_length; }
    // The three labels' texts joined, as a user reads them.
    QString text() const;
    // The bank code of the loaded loop; empty when none.
    const QString& loadedBank() const { return m_loadedCode; }

public slots:
    void refresh();

signals:
    // The loaded loop as the window's title names it, "BANK3 — Bridge140" ("BANK3" for a track
    // without a name); empty once none is.
    void loadedLoopChanged(const QString& loop);

private:
    QLabel& m_time;
    BankTableView& m_table;
    BankTableModel& m_banks;
    TransportControls& m_transport;
    QPointer<QLabel> m_bank;
    QPointer<QLabel> m_length;
    QString m_loadedCode;
    QString m_loadedTime; // the loaded loop's length as the scan gave it
    const void* m_lastPlayer = nullptr; // only compared: which player was seen last
    int m_lastRow = -1;
    QString m_loadedLoop; // as last told through loadedLoopChanged

    void tellLoadedLoop(const QString& loop);
};
