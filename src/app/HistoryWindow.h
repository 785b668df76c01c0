#pragma once

#include "device/HistoryLog.h"

#include <QDialog>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;

// Edit → History…: the changes Brumo made to the connected pedal's banks, newest first, each
// with when, what, which bank and the loop the bank held before (its name and length, or
// "empty"). Per entry, Put Back… and Save as…; what they do is the owner's (HistoryFlows): this
// window only lists and asks for them.
//
// Enter and a double-click do nothing: putting a loop back replaces what the bank holds, so it
// happens only on its own button (or its Alt mnemonic), never on a stray key. The window is not
// modal; the list follows every change while it is open.
class HistoryWindow : public QDialog {
    Q_OBJECT
public:
    explicit HistoryWindow(QWidget* parent);

    // The entries to list (newest first); `empty` is what the list says when there are none.
    void setEntries(std::vector<HistoryLog::Entry> entries, const QString& empty);
    // The entry under the keyboard; none when the list is empty.
    std::optional<HistoryLog::Entry> current() const;
    // The row of entry `id`; -1 when it is not listed.
    int rowOf(const QString& id) const;
    void selectRow(int row);

    QTreeWidget* list() const { return m_list; }
    QPushButton* putBackButton() const { return m_putBack; }
    QPushButton* saveAsButton() const { return m_saveAs; }
    QLabel* emptyNote() const { return m_empty; }

    // The words of a column, for the list and for anyone who speaks of an entry.
    static QString changeText(const HistoryLog::Entry& entry); // "Import", "Undo", "Put back"
    static QString oldLoopText(const HistoryLog::Entry& entry); // "Bass Line", "(no name)", "empty"
    static QString lengthText(const HistoryLog::Entry& entry); // "00:04"; empty without a loop
    // Save as… has a loop to save: the entry kept the bank's old loop file.
    static bool hasSavedLoop(const HistoryLog::Entry& entry) { return entry.loop == HistoryLog::Kept::Saved; }

signals:
    void putBackRequested(const HistoryLog::Entry& entry);
    void saveAsRequested(const HistoryLog::Entry& entry);
    // The selection moved: whoever gates Put Back… re-applies its state.
    void currentChanged();

private:
    void followCurrent();

    std::vector<HistoryLog::Entry> m_entries;
    QTreeWidget* m_list;
    QLabel* m_empty;
    QPushButton* m_putBack;
    QPushButton* m_saveAs;
};
