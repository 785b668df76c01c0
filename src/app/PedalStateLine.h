#pragma once

#include <QString>

class QLabel;
class QTableView;
class QWidget;

// The window's status line, over the bank table's column headers, while work holds the pedal:
// the pedal gate's reason ("Busy: importing into BANK3"), and during a firmware update its
// own warning with the percentage ("Updating firmware — do not unplug the pedal (40 %)").
// Hidden while the pedal is free. The label is the host's child; the host calls place() on
// each resize.
class PedalStateLine {
public:
    PedalStateLine(QWidget& host, QTableView& table);

    QLabel* label() const { return m_label; }
    // The pedal's work: shown with `reason`, hidden when it is empty.
    void setBusy(const QString& reason);
    // A firmware update runs (from its start command to its verdict): the warning replaces the
    // reason, with the percentage from setPercent().
    void setFirmwareRunning(bool running);
    void setPercent(int percent);
    void place();

private:
    void show();

    QWidget& m_host;
    QTableView& m_table;
    QLabel* m_label;
    QString m_reason;
    bool m_firmware = false;
    int m_percent = 0;
};
