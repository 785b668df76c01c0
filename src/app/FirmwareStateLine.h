#pragma once

class QLabel;
class QTableView;
class QWidget;

// The state line over the bank table's column headers while a firmware update runs: "Updating
// firmware — do not unplug the pedal (40 %)". The label is the host's child; the host calls
// place() on each resize.
class FirmwareStateLine {
public:
    FirmwareStateLine(QWidget& host, QTableView& table);

    QLabel* label() const { return m_label; }
    void setRunning(bool running);
    void setPercent(int percent);
    void place();

private:
    QWidget& m_host;
    QTableView& m_table;
    QLabel* m_label;
};
