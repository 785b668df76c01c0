#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

class BankTableView;
class PedalWork;
class QAction;
class QMenu;
class QWidget;

// Every control that would start work on the pedal, following the window's one pedal gate
// (PedalWork). While work holds the pedal each is off with the gate's reason as its tooltip
// ("Busy: importing into BANK3"), the status line says the same, the bank table opens no name
// editor, and menus show their entries' tooltips; when the work ends
// they all come back. apply() is the one place that state reaches the controls: it runs on
// every change of the gate, and whenever something else a control depends on changes (the
// selected bank decides Export).
//
// A control is registered with what else it needs besides a free pedal (Export: a bank with a
// loop). Controls made on demand (a row's menu) are registered as they are made and forgotten
// when they go.
class PedalBusyControls : public QObject {
    Q_OBJECT
public:
    explicit PedalBusyControls(const PedalWork& work, QObject* parent = nullptr);

    using Condition = std::function<bool()>;
    void addControl(QWidget& control, Condition also = {});
    void addAction(QAction& action, Condition also = {});
    // A menu whose entries are registered: their tooltips are shown while the pedal is held.
    void addMenu(QMenu& menu);
    // The bank table: its name editor opens only while the pedal is free.
    void setTable(BankTableView& table);
    // Told the reason while the pedal is held, an empty text once it is free again.
    void setStatusLine(std::function<void(const QString& reason)> show) { m_status = std::move(show); }

    // Applies the gate's state to every registered control.
    void apply();

    const PedalWork& work() const { return m_work; }

private:
    template <class T> struct Entry {
        QPointer<T> object;
        Condition also;
    };

    const PedalWork& m_work;
    QList<Entry<QWidget>> m_controls;
    QList<Entry<QAction>> m_actions;
    QList<QPointer<QMenu>> m_menus;
    QPointer<BankTableView> m_table;
    std::function<void(const QString&)> m_status;
};
