#pragma once

#include "PedalWork.h"
#include "device/BankWriter.h"
#include "device/HistoryLog.h"
#include "library/BankHistory.h"
#include "platform/BackgroundJob.h"

#include <QObject>
#include <QPointer>
#include <optional>

class BankTableModel;
class ConnectionState;
class Dialogs;
class HistoryWindow;
class LibraryProgress;
class PedalBusyControls;
class PreferencesDialog;
class QAction;
class QSettings;
class QWidget;
class TransferNotes;

// The window's side of the history of replaced loops: Edit → Undo and Redo, the History window
// (Put Back…, Save as…) and the history's Preferences, over the core's BankHistory.
//
// It also tells the doors every bank change passes which history the connected pedal's
// changes go to (HistoryRecorder::bind), with the user's settings, each time the banks are
// listed; so an import, a swap or a rename made anywhere in the window is kept, and kept under
// the same pedal id brumoctl uses for that pedal.
//
// Undo, Redo and Put Back change the pedal: each holds the window's pedal gate (PedalWork) for
// its work, runs it on a thread of its own behind a progress strip, and rescans the banks when
// it ends. Their entries are off, saying why in the tooltip and the status tip, while there is
// nothing to undo, while other work holds the pedal, or while the core refuses (the change was
// made on another pedal, or the bank was changed since); a refusal that comes only as the
// person asks (the bank changed since the menu was worded) is told in a message with its cause.
class HistoryFlows : public QObject {
    Q_OBJECT
public:
    struct Parts {
        BankTableModel& banks;
        const ConnectionState& state;
        Dialogs& dialogs;
        PedalWork& work;
        QSettings& settings;
        TransferNotes* notes = nullptr;
        PedalBusyControls* busy = nullptr; // where Put Back… and Clear History… follow the gate
        QWidget* table = nullptr; // where the progress strip stands
    };
    HistoryFlows(Parts parts, QWidget* parent);
    // Asks running work to stop and waits for it; lets go of the history binding.
    ~HistoryFlows() override;

    QAction* undoAction() const { return m_undo; } // Ctrl+Z
    QAction* redoAction() const { return m_redo; } // Ctrl+Shift+Z
    QAction* historyAction() const { return m_historyAction; } // "History…"
    QAction* preferencesAction() const { return m_preferencesAction; } // "Preferences…"

    void undo();
    void redo();
    void showHistory();
    void showPreferences();
    // Puts the loop an entry kept back into its bank, after the replace question where the bank
    // holds a loop now.
    void putBack(const HistoryLog::Entry& entry);
    // Asks where, then saves the loop an entry kept as a WAV file.
    void saveAs(const HistoryLog::Entry& entry);
    // Asks, then deletes every loop kept in the history; true when it was cleared.
    bool clearHistory();

    // Binds the connected pedal's history and words the entries again; whoever changes what
    // they depend on calls it (the bank list, the gate and the history's own work do).
    void refresh();

    HistoryWindow* historyWindow() const; // none until History… was first chosen
    PreferencesDialog* preferences() const; // none while the box is closed
    LibraryProgress* progress() const { return m_progress; }
    bool isBusy() const { return m_job.isRunning() || m_saveJob.isRunning(); }

    // "Import into BANK3", "Swap BANK1 and BANK5": the words of a change for the menu.
    static QString changeWords(const QString& operation, const QStringList& banks);

    // Where the history lives (default: BankHistory::defaultRoot()).
    void setRoot(const QString& root) { m_root = root; }
    // Seam for tests: the bank write's hook of Undo, Redo and Put Back.
    void setWriterHook(BankWriter::StepHook hook) { m_writerHook = std::move(hook); }

signals:
    // The end of a piece of work (after its message or note).
    void finished(bool succeeded);

private:
    // The connected pedal's history; none while no pedal is connected.
    std::optional<BankHistory> history() const;
    void bind();
    void step(bool redo);
    using Work = std::function<BankHistory::Outcome(BankHistory&, const BankLibrary::Options&)>;
    void run(
        const QString& title, const QString& busy, Work work, std::function<void(const BankHistory::Outcome&)> done);
    void wordAction(QAction* action, bool redo, const std::optional<BankHistory>& history);
    void tell(const QString& text);

    BankTableModel& m_banks;
    const ConnectionState& m_state;
    Dialogs& m_dialogs;
    PedalWork& m_work;
    QSettings& m_settings;
    QPointer<TransferNotes> m_notes;
    PedalBusyControls* m_busy;
    QWidget* m_parent;
    QString m_root;
    QString m_boundVolume;
    QAction* m_undo;
    QAction* m_redo;
    QAction* m_historyAction;
    QAction* m_preferencesAction;
    LibraryProgress* m_progress = nullptr;
    QPointer<HistoryWindow> m_window;
    QPointer<PreferencesDialog> m_preferences;
    BankWriter::StepHook m_writerHook;
    PedalWork::Hold m_hold;

    // Last: stopped and waited for first, while everything the work reads is still there.
    BackgroundJob m_saveJob { 100 };
    BackgroundJob m_job { 1000 };
};
