#pragma once

#include <QObject>
#include <QString>

class ConnectionState;
class QAbstractItemModel;
class QAbstractItemView;
class QLabel;

// The line shown across the bank table while it has no rows: what to do to see banks, or why
// no pedal can be seen at all. It follows the row count of whatever model the table holds,
// whenever the table repaints; the label is the viewport's child, and the hint goes before the
// table does.
class EmptyTableHint : public QObject {
    Q_OBJECT
public:
    EmptyTableHint(QAbstractItemView& table, const ConnectionState* state);

    QLabel* label() const { return m_label; }
    // Why no pedal can be seen at all (no disk watch); shown in the hint's place. Empty: none.
    void setDiskWatchProblem(const QString& text);
    // The pedal was ejected: "You can unplug the pedal now." in the hint's place until a pedal
    // connects again.
    void setEjected(bool ejected);
    void update();
    // The hint follows the rows of `model` as they come and go, not only on repaints.
    void follow(const QAbstractItemModel& model);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractItemView& m_table;
    const ConnectionState* m_state;
    QLabel* m_label;
    QString m_diskWatchProblem;
    bool m_ejected = false;
    bool m_wasConnected = false;
};
