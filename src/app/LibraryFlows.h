#pragma once

#include "BankChoiceDialog.h"
#include "device/BankWriter.h"
#include "device/BrumoModel.h"
#include "library/BankLibrary.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <optional>

class BrumoDeviceView;
class LibraryProgress;
class QAction;
class QMenu;
class TransferNotes;
class WindowActions;

// The window's flows over the bank library: Back up… and Restore… of the Pedal menu, Swap
// with… and Copy to… of a row's menu, and several files imported at once (chosen in the import
// panel or dropped on a row). Each asks what it must on the main thread (panels, the banks to
// restore, whether loops may be replaced), then runs the library's work on a thread of its own
// behind a progress strip with a Stop button, and ends with a note, or a message with the cause.
//
// One piece of work on the pedal at a time: while one runs, or an import or export does, or
// the firmware is being updated, every action that would start another is disabled, and a
// start that comes anyway (a drop, a menu kept open) does nothing.
class LibraryFlows : public QObject {
    Q_OBJECT
public:
    // The actions are the window's own commands that this work disables while it runs.
    LibraryFlows(BrumoDeviceView& view, WindowActions* actions, TransferNotes* notes);
    // Asks running work to stop and waits for it: each bank is left old or new.
    ~LibraryFlows() override;

    QAction* backupAction() const { return m_backup; } // "Back up…"
    QAction* restoreAction() const { return m_restore; } // "Restore…"

    void backup();
    void restore();
    // The two banks shown at these rows exchange their loops.
    void swapRows(int rowA, int rowB);
    // The loop of the bank at `from` goes onto the bank at `to`, once the user agrees to lose
    // the loop `to` holds.
    void copyRow(int from, int to);
    // Files dropped on a row: one goes through the import of that row's bank (the same flow as
    // the Import button's), several into consecutive banks from it. Either asks first when it
    // would replace a loop. The row becomes the selected one.
    void importDropped(int row, const QStringList& paths);
    // Several files into consecutive banks from `row` (no question asked: the caller has).
    void importBatch(int row, const QStringList& paths);

    // The row menu's "Swap with…" and "Copy to…": one entry per other bank.
    QMenu* swapMenu(int row, QWidget* parent);
    QMenu* copyMenu(int row, QWidget* parent);

    // Work of this flow runs (from the start of the work to its end).
    bool isBusy() const { return m_busy; }
    // Nothing stands in the way of new work: no flow runs, no import or export, no firmware update.
    bool isFree() const;

    LibraryProgress* progress() const { return m_progress; }

    // Whether a bank holds a loop; what the questions before a replacement go by.
    static bool holdsLoop(const BrumoModel& bank) { return bank.musicDicInfor.has_value(); }

    // Seams for tests: the banks a restore replaces (default: BankChoiceDialog), and the
    // library's bank-write hook.
    using BankChooser = std::function<std::optional<QStringList>(const QList<BankChoiceDialog::Bank>& banks)>;
    void setBankChooser(BankChooser chooser) { m_chooser = std::move(chooser); }
    void setWriterHook(BankWriter::StepHook hook) { m_writerHook = std::move(hook); }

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
    std::optional<BrumoModel> bankAt(int row) const;
    QString volumeRoot() const;
    // Asks before replacing the loops of `banks`; true when none holds one or the user agrees.
    bool confirmReplace(const QList<BrumoModel>& banks, const QString& what);
    void run(const QString& title, Work work, Done done);
    bool report(double fraction);
    void setBusy(bool busy);
    void updateEnabled();
    void rescan();
    void fail(const QString& text, const BankLibrary::Result& result);
    void tell(const QString& text);
    void selectRow(int row);

    BrumoDeviceView& m_view;
    QPointer<WindowActions> m_actions;
    QPointer<TransferNotes> m_notes;
    QAction* m_backup;
    QAction* m_restore;
    LibraryProgress* m_progress;
    BankChooser m_chooser;
    BankWriter::StepHook m_writerHook;
    bool m_busy = false;
    bool m_transferBusy = false;

    std::atomic<bool> m_stop { false };
    std::atomic<int> m_lastPermille { -1 };
    QThreadPool m_pool;
};
