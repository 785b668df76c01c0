#pragma once

#include "BankChoiceDialog.h"
#include "PedalWork.h"
#include "device/BankWriter.h"
#include "device/BrumoModel.h"
#include "library/BankLibrary.h"
#include "platform/BackgroundJob.h"
#include "transfer/ReplaceQuestion.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>

class BankTableModel;
class BankTableView;
class ConnectionState;
class Dialogs;
class LibraryProgress;
class PedalBusyControls;
class PedalWork;
class QAction;
class QMenu;
class QSettings;
class TrackTransfer;
class TransferNotes;

// The window's flows over the bank library: Back up… and Restore… of the Pedal menu, Swap
// with…, Move to…, Copy to… and Clear… of a row's menu (Clear… also on the Delete key), and several files imported at
// once (chosen in the import panel or dropped on a row). Each asks what it must on the main thread (panels, the banks
// to restore, whether loops may be replaced), then runs the library's work on a thread of its own behind a progress
// strip with a Stop button, and ends with a note, or a message with the cause.
//
// One piece of work on the pedal at a time: each piece holds the window's pedal gate
// (PedalWork) while it runs, and while anything holds it (this, an import or export, a firmware
// update) Back up… and Restore… are disabled (PedalBusyControls), and a start that comes
// anyway (a drop, a menu kept open) starts nothing and says why in a note.
class LibraryFlows : public QObject {
    Q_OBJECT
public:
    // What the flows work with: the bank list and its table, the import/export flow (a single
    // dropped file goes through it; it hands several chosen files back here), the connection,
    // the dialogs, the pedal gate, and where notes are told. The actions and the progress strip
    // are children of `parent`.
    struct Parts {
        BankTableModel& banks;
        BankTableView& table;
        TrackTransfer* transfer;
        const ConnectionState& state;
        Dialogs& dialogs;
        PedalWork& work;
        TransferNotes* notes;
        PedalBusyControls* busy = nullptr; // where Back up… and Restore… follow the gate
    };
    LibraryFlows(Parts parts, QWidget* parent);
    // Asks running work to stop and waits for it: each bank is left old or new.
    ~LibraryFlows() override;

    QAction* backupAction() const { return m_backup; } // "Back up…"
    QAction* restoreAction() const { return m_restore; } // "Restore…"
    // "Clear Bank…" on the Delete key in the bank table: clears the selected bank. Off while
    // the pedal is held, and where the selected bank shows nothing to clear.
    QAction* clearAction() const { return m_clear; }

    void backup();
    // The panel, then the choice of the backup's banks (each with what it would replace),
    // then the question before a loop is lost, then the work.
    void restore();

    // Where the backups are kept: the restore panel opens in the folder of the last backup
    // saved. Unset: the panel's own memory.
    void setSettings(QSettings* settings) { m_settings = settings; }
    static const QString kBackupFolderKey; // "backup_folder"
    // The two banks shown at these rows exchange their loops; when one holds none, the other's
    // loop moves there ("Moved BANK1 to BANK5").
    void swapRows(int rowA, int rowB);
    // The bank at `row` is emptied, once the user agrees to lose what it holds.
    void clearRow(int row);
    // The loop of the bank at `from` goes onto the bank at `to`, once the user agrees to lose
    // the loop `to` holds.
    void copyRow(int from, int to);
    // Files dropped on a row: one goes through the import of that row's bank (the same flow as
    // the Import button's), several into consecutive banks from it. Either asks first when it
    // would replace a loop. The row becomes the selected one.
    void importDropped(int row, const QStringList& paths);
    // Several files into consecutive banks from `row` (no question asked: the caller has).
    void importBatch(int row, const QStringList& paths);

    // A file dropped with Alt held on the bank at `row`: selects it and hands the file to `edit`
    // (the loop editor), when the pedal is free.
    void editDropped(int row, const QString& path, const std::function<void(const QString&)>& edit);
    // The row menu's "Swap with…" (the other banks that hold a loop), "Move to…" (the banks
    // without one, for a row that holds a loop) and "Copy to…" (every other bank); each off
    // where it has nothing to offer (the pedal gate is the row menu's to apply).
    QMenu* swapMenu(int row, QWidget* parent);
    QMenu* moveMenu(int row, QWidget* parent);
    QMenu* copyMenu(int row, QWidget* parent);

    // Work of this flow runs (from the start of the work to its end).
    bool isBusy() const { return m_busy; }
    // Nothing holds the pedal: no flow runs, no import or export, no firmware update.
    bool isFree() const;

    LibraryProgress* progress() const { return m_progress; }

    // Whether a bank holds a loop; what the questions before a replacement go by.
    static bool holdsLoop(const BrumoModel& bank) { return ReplaceQuestion::holdsLoop(bank); }

    // Seams for tests: the banks a restore replaces (default: BankChoiceDialog), the library's
    // bank-write hook, and a hook run on the work's thread before any work (a backup too,
    // which writes no bank).
    using BankChooser = std::function<std::optional<QStringList>(const QList<BankChoiceDialog::Bank>& banks)>;
    void setBankChooser(BankChooser chooser) { m_chooser = std::move(chooser); }
    void setWriterHook(BankWriter::StepHook hook) { m_writerHook = std::move(hook); }
    void setWorkHook(std::function<void()> hook) { m_workHook = std::move(hook); }

signals:
    void busyChanged(bool busy);
    // The end of a piece of work (after its message or note).
    void finished(bool succeeded);

private:
    struct Outcome {
        BankLibrary::Result result;
        std::optional<BankLibrary::BatchResult> batch;
        bool ok() const { return batch ? batch->ok() : result.ok(); }
        bool stopped() const { return batch ? batch->stopped : result.failure == BankLibrary::Failure::Stopped; }
    };
    using Work = std::function<Outcome(const BankLibrary::Options&)>;
    using Done = std::function<void(const Outcome&)>;

    // Connected, and free; otherwise the user is told why not (or, while busy, nothing).
    bool ready();
    // restore() from the choice on, for the backup at `path`.
    void restoreFrom(const QString& path);
    std::optional<BrumoModel> bankAt(int row) const;
    // The bank the table lists with this code; none when the pedal has no such folder.
    std::optional<BrumoModel> bankCalled(const QString& code) const;
    QString volumeRoot() const;
    // Asks before replacing the loops of `banks` (ReplaceQuestion); true when none holds one or
    // the user agrees.
    bool confirmReplace(const QList<BrumoModel>& banks, const QString& what);
    // `busy` is what the window says of the work while it runs ("A backup is running.").
    void run(const QString& title, const QString& busy, Work work, Done done);
    void rescan();
    void fail(const QString& text, const BankLibrary::Result& result);
    void tell(const QString& text);
    void selectRow(int row);

    QWidget* m_parent;
    BankTableModel& m_banks;
    BankTableView& m_table;
    QPointer<TrackTransfer> m_transfer;
    const ConnectionState& m_state;
    Dialogs& m_dialogs;
    PedalWork& m_work;
    QPointer<TransferNotes> m_notes;
    QAction* m_backup;
    QAction* m_restore;
    QAction* m_clear;
    LibraryProgress* m_progress;
    BankChooser m_chooser;
    QSettings* m_settings = nullptr;
    BankWriter::StepHook m_writerHook;
    std::function<void()> m_workHook;
    bool m_busy = false;
    PedalWork::Hold m_hold;

    // Last: stopped and waited for first, while everything the work reads is still there.
    BackgroundJob m_job { 1000 };
};
