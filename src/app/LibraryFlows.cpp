/*
 * Carries out the work on whole banks: back up, restore, swap or move, copy, clear and import of
 * several files. A flow checks ready(), asks its question where something would be replaced, and
 * hands run() two functions: the work, which runs as a background job on captured copies of paths
 * and bank codes, and what to do with its outcome. State can change while a dialog is open, so it
 * is checked again afterwards, and run() has the last word by taking the pedal's hold. Flows that
 * change banks rescan whatever the outcome, since a failed or stopped run may have changed some of
 * them.
 */
#include "LibraryFlows.h"

#include "LibraryProgress.h"
#include "PedalBusyControls.h"
#include "TransferNotes.h"
#include "device/BankTableModel.h"
#include "device/ConnectionState.h"
#include "platform/Dialogs.h"
#include "platform/Logging.h"
#include "platform/XYAlert.h"
#include "transfer/ReplaceQuestion.h"
#include "transfer/TrackTransfer.h"
#include "ui/BankTableView.h"

#include <QAction>
#include <QDate>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <algorithm>
#include <cmath>

namespace {

using ReplaceQuestion::describe;

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// What the normalising of a batch reached: one note when every loop reached the same, else
// each bank's own, so a loop held short by its peaks is never hidden behind the others.
QString normalisedNotes(const BankLibrary::BatchResult& batch)
{
    // Notes and banks are matched by index, and loops without a note are skipped. Notes N and N
    // give " · N"; notes N and M for banks X and Y give " · X: N Y: M".
    QStringList distinct;
    QStringList perBank;
    for (qsizetype i = 0; i < batch.importedNotes.size(); ++i) {
        const QString& note = batch.importedNotes.at(i);
        if (note.isEmpty())
            continue;
        if (!distinct.contains(note))
            distinct.append(note);
        perBank.append(QStringLiteral("%1: %2").arg(batch.importedBanks.value(i), note));
    }
    if (distinct.isEmpty())
        return {};
    return QStringLiteral(" \u00b7 ") + (distinct.size() == 1 ? distinct.first() : perBank.join(QLatin1Char(' ')));
}

} // namespace

// Written by backup() once a place is chosen and read by restore() for the folder its panel opens
// in.
const QString LibraryFlows::kBackupFolderKey = QStringLiteral("backup_folder");

LibraryFlows::LibraryFlows(Parts parts, QWidget* parent)
    : QObject(parent)
    , m_parent(parent)
    , m_banks(parts.banks)
    , m_table(parts.table)
    , m_transfer(parts.transfer)
    , m_state(parts.state)
    , m_dialogs(parts.dialogs)
    , m_work(parts.work)
    , m_notes(parts.notes)
    // In the Pedal menu beside Rename: R is taken, so Restore answers to E.
    , m_backup(new QAction(QStringLiteral("&Back up…"), parent))
    , m_restore(new QAction(QStringLiteral("R&estore…"), parent))
    // Gone with the flows, whose state its enabled state reads.
    , m_clear(new QAction(QStringLiteral("C&lear Bank…"), this))
    , m_progress(new LibraryProgress(&parts.table))
{
    m_backup->setObjectName(QStringLiteral("backup"));
    m_restore->setObjectName(QStringLiteral("restore"));
    connect(m_backup, &QAction::triggered, this, &LibraryFlows::backup);
    connect(m_restore, &QAction::triggered, this, &LibraryFlows::restore);
    m_clear->setObjectName(QStringLiteral("clearBank"));
    m_clear->setShortcut(QKeySequence(Qt::Key_Delete));
    // Only while the table itself has the keyboard: in the name editor Delete deletes a letter.
    m_clear->setShortcutContext(Qt::WidgetShortcut);
    // A widget shortcut fires only for a widget the action was added to, so without this Delete
    // would do nothing in the table.
    parts.table.addAction(m_clear);
    connect(m_clear, &QAction::triggered, this, [this] {
        if (const std::optional<int> row = m_banks.selectedRow())
            clearRow(*row);
    });
    // Only a request: the progress stays up and the pedal stays held until the work returns and
    // run()'s completion is called.
    connect(m_progress, &LibraryProgress::stopRequested, this, [this] { m_job.requestStop(); });
    connect(
        &m_job, &BackgroundJob::progress, this, [this](int permille) { m_progress->setFraction(permille / 1000.0); });
    if (TrackTransfer* transfer = m_transfer.data()) {
        // Several files chosen in the import panel: the bank that was selected and the ones after it.
        transfer->setBatchImport([this](int row, const BrumoModel&, const QStringList& paths) {
            // Rows past the last bank give no target. Three files from the second to last row ask
            // about two banks, while all three paths go on to importBatch().
            QList<BrumoModel> targets;
            for (int r = row; r < row + paths.size(); ++r)
                if (const std::optional<BrumoModel> bank = bankAt(r))
                    targets.append(*bank);
            if (confirmReplace(targets,
                    QStringLiteral("The files chosen go into consecutive banks from %1.")
                        .arg(targets.isEmpty() ? QString() : targets.first().FolderMusicName)))
                importBatch(row, paths);
        });
    }
    if (parts.busy) {
        parts.busy->addAction(*m_backup);
        parts.busy->addAction(*m_restore);
        // Clear needs more than a free pedal: a bank must be selected and have something to clear.
        // The condition captures this object.
        parts.busy->addAction(*m_clear, [this] {
            const std::optional<int> row = m_banks.selectedRow();
            const std::optional<BrumoModel> bank = row ? bankAt(*row) : std::nullopt;
            return bank && ReplaceQuestion::canClear(*bank);
        });
    }
}

LibraryFlows::~LibraryFlows()
{
    // The running work reports its progress through this object, so it has to end before the
    // members are destroyed. This blocks until it has.
    m_job.stopAndWait();
}

bool LibraryFlows::isFree() const
{
    // Asks the hold, not m_busy: `m_work` is handed in from outside, so the pedal can be held by
    // work that was not started here.
    return !m_work.isHeld();
}

// Called before a flow opens its first dialog and again after many of them. Being busy is tested
// first and gives a passing note; a missing pedal gives an alert.
bool LibraryFlows::ready()
{
    if (!isFree()) {
        // Its control is off; a start that comes anyway (a drop, a menu kept open) says why.
        qCDebug(lcUi).noquote() << "library work refused:" << m_work.reason();
        tell(QStringLiteral("%1 — wait until it has finished, then try again.").arg(m_work.reason()));
        return false;
    }
    // Both are required, so a caller that reads volumeRoot() right after a true result gets a path
    // that is not empty.
    if (!m_state.DidDconnectVolume() || volumeRoot().isEmpty()) {
        XYAlert(m_dialogs).setNameTitle(QString(), TrackTransfer::kConnectMessage);
        return false;
    }
    return true;
}

// Returns a copy, which outlives a reload of the model; a pointer into the list would not.
std::optional<BrumoModel> LibraryFlows::bankCalled(const QString& code) const
{
    for (const BrumoModel& bank : m_banks.modelNumberArray())
        if (bank.FolderMusicName == code)
            return bank;
    return std::nullopt;
}

// A row that is negative or past the end gives none. Loops over consecutive rows rely on this to
// stop at the last bank.
std::optional<BrumoModel> LibraryFlows::bankAt(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_banks.modelNumberArray().size()))
        return std::nullopt;
    return m_banks.modelNumberArray()[static_cast<size_t>(row)];
}

QString LibraryFlows::volumeRoot() const
{
    return m_state.volumeRoot();
}

bool LibraryFlows::confirmReplace(const QList<BrumoModel>& banks, const QString& what)
{
    return ReplaceQuestion::confirm(m_dialogs, banks, what);
}

void LibraryFlows::backup()
{
    if (!ready())
        return;
    Dialogs::SavePanel panel;
    panel.proposedName = QStringLiteral("Brumo backup %1.tar").arg(QDate::currentDate().toString(Qt::ISODate));
    panel.message = QStringLiteral("Back up the pedal to");
    panel.filters = { { QStringLiteral("Tar archive"), { QStringLiteral("tar") } },
        { QStringLiteral("Zip archive"), { QStringLiteral("zip") } } };
    panel.allowsOtherFileTypes = false;
    panel.extensionHidden = false;
    const QString root = volumeRoot();
    m_dialogs.beginSavePanel(panel, [this, root](bool ok, const QString& path) {
        // The pedal may have been unplugged, or other work begun, while the panel was open.
        if (!ok || !ready())
            return;
        // The restore panel opens where the backups are.
        if (m_settings)
            m_settings->setValue(kBackupFolderKey, QFileInfo(path).absolutePath());
        run(
            QStringLiteral("Backing up the pedal to ‘%1’…").arg(fileName(path)),
            QStringLiteral("Busy: backing up the pedal"),
            [root, path](const BankLibrary::Options& options) {
                // Single operations fill the first part of an Outcome and leave the batch empty;
                // importBatch() does the reverse.
                return Outcome { BankLibrary::backup(root, path, options), std::nullopt };
            },
            [this, path](const Outcome& outcome) {
                // No rescan here, unlike the other flows: a backup leaves the banks as they were.
                if (outcome.ok())
                    tell(QStringLiteral("Backed up the pedal to ‘%1’").arg(fileName(path)));
                else if (outcome.stopped())
                    tell(QStringLiteral("Backup stopped: no archive was written."));
                else
                    fail(QStringLiteral("The backup failed."), outcome.result);
            });
    });
}

void LibraryFlows::restore()
{
    if (!ready())
        return;
    Dialogs::OpenPanel panel;
    panel.title = QStringLiteral("Restore the pedal from a backup");
    panel.filters = { { QStringLiteral("Backups"), { QStringLiteral("tar"), QStringLiteral("zip") } },
        { QStringLiteral("All files"), {} } };
    if (m_settings)
        panel.directory = m_settings->value(kBackupFolderKey).toString();
    m_dialogs.beginOpenPanel(panel, [this](bool ok, const QString& path) {
        if (ok && ready())
            restoreFrom(path);
    });
}

void LibraryFlows::restoreFrom(const QString& path)
{
    // The choice shows what the backup would put in each bank and what that bank loses; the
    // backup is read for it without reading its loops.
    BankLibrary::BackupContents contents;
    if (const BankLibrary::Result listed = BankLibrary::listBackup(path, &contents); !listed.ok()) {
        fail(QStringLiteral("‘%1’ cannot be restored.").arg(fileName(path)), listed);
        return;
    }
    if (contents.banks.isEmpty()) {
        XYAlert(m_dialogs).setNameTitle(
            QString(), QStringLiteral("‘%1’ holds no banks: there is nothing to restore.").arg(fileName(path)));
        return;
    }
    QList<BankChoiceDialog::Bank> choices;
    for (const BankLibrary::BackupBank& bank : contents.banks) {
        // Stays at its default both for a bank without a loop and for one the pedal does not have,
        // so the two read alike in the choice. A loop without a name is passed on with an empty
        // one.
        BankLibrary::BankNow now;
        if (const std::optional<BrumoModel> held = bankCalled(bank.code); held && holdsLoop(*held))
            now = { true, held->infor.name().value_or(QString()) };
        choices.append({ bank.code, BankLibrary::restoreLine(bank, now) });
    }
    // A chooser that has been set answers in place of the dialog. No answer and an empty choice
    // both end the restore without a message.
    const std::optional<QStringList> chosen = m_chooser
        ? m_chooser(choices)
        : BankChoiceDialog::ask(QStringLiteral("Restore from ‘%1’").arg(fileName(path)), choices, m_parent->window());
    if (!chosen || chosen->isEmpty() || !ready())
        return;
    // Only banks the pedal has now can lose something, so a chosen code without a bank here is
    // left out of the question but still restored.
    QList<BrumoModel> targets;
    for (const QString& code : *chosen)
        if (const std::optional<BrumoModel> held = bankCalled(code))
            targets.append(*held);
    if (!confirmReplace(targets, QStringLiteral("The restore puts the backup's loops in their place.")))
        return;
    // Every bank chosen: every bank of the backup. A bank the pedal has no folder for (a
    // freshly formatted pedal) is made by the restore.
    const QStringList codes = chosen->size() == choices.size() ? QStringList() : *chosen;
    const QString root = volumeRoot();
    // Counted from the choice, because `codes` is empty when everything was chosen. With 2 of 9
    // banks chosen, `codes` has 2 entries and the count is 2; with all 9 it has none and the count
    // is 9.
    const int count = static_cast<int>(chosen->size());
    run(
        QStringLiteral("Restoring from ‘%1’…").arg(fileName(path)),
        QStringLiteral("Busy: restoring from ‘%1’").arg(fileName(path)),
        [root, path, codes](const BankLibrary::Options& options) {
            return Outcome { BankLibrary::restore(root, path, codes, options), std::nullopt };
        },
        [this, path, count](const Outcome& outcome) {
            // First and in every case: a restore that failed or was stopped may already have
            // replaced some banks.
            rescan();
            if (outcome.ok())
                tell(count == 1 ? QStringLiteral("Restored 1 bank from ‘%1’").arg(fileName(path))
                                : QStringLiteral("Restored %1 banks from ‘%2’").arg(count).arg(fileName(path)));
            else if (outcome.stopped())
                tell(BankLibrary::restoreStoppedText(outcome.result));
            else
                fail(QStringLiteral("The restore failed. Each bank holds what it held or the backup's."),
                    outcome.result);
        });
}

void LibraryFlows::swapRows(int rowA, int rowB)
{
    const std::optional<BrumoModel> a = bankAt(rowA);
    const std::optional<BrumoModel> b = bankAt(rowB);
    // ready() comes last, so rows that make no swap are dropped silently instead of raising a
    // message about the pedal.
    if (!a || !b || rowA == rowB || !ready())
        return;
    const QString root = volumeRoot();
    const QString codeA = a->FolderMusicName;
    const QString codeB = b->FolderMusicName;
    // One loop between the two: the swap moves it to the bank without one, and says so.
    const bool move = holdsLoop(*a) != holdsLoop(*b);
    // Meaningful only for a move. If A is empty and B holds a loop, this is B and `to` is A,
    // whichever row the swap was started from.
    const QString from = holdsLoop(*a) ? codeA : codeB;
    const QString to = holdsLoop(*a) ? codeB : codeA;
    run(
        move ? QStringLiteral("Moving %1 to %2…").arg(from, to)
             : QStringLiteral("Swapping %1 and %2…").arg(codeA, codeB),
        move ? QStringLiteral("Busy: moving %1 to %2").arg(from, to)
             : QStringLiteral("Busy: swapping %1 and %2").arg(codeA, codeB),
        [root, codeA, codeB](const BankLibrary::Options& options) {
            // A move is the same library call as a swap; only the wording differs.
            return Outcome { BankLibrary::swap(root, codeA, codeB, options), std::nullopt };
        },
        [this, codeA, codeB, move, from, to](const Outcome& outcome) {
            // The selection goes with the loop it was on, to the bank that now holds it.
            const std::optional<int> selected = m_banks.selectedRow();
            const std::optional<BrumoModel> was = selected ? bankAt(*selected) : std::nullopt;
            rescan();
            if (outcome.ok() && was && (was->FolderMusicName == codeA || was->FolderMusicName == codeB)) {
                const QString follow = was->FolderMusicName == codeA ? codeB : codeA;
                // Goes through the same gate as rescan() and after it, and looks the row up by
                // code, since row numbers belong to the list of the moment. The QPointer covers
                // the flows being gone when the gate calls.
                m_dialogs.modalGate().run([self = QPointer<LibraryFlows>(this), follow] {
                    if (!self)
                        return;
                    if (const std::optional<int> row = self->m_banks.rowOfCode(follow))
                        self->selectRow(*row);
                });
            }
            // A stopped swap ends without a message; the rescan above has been asked for all the
            // same.
            if (outcome.ok())
                tell(move ? QStringLiteral("Moved %1 to %2").arg(from, to)
                          : QStringLiteral("Swapped %1 and %2").arg(codeA, codeB));
            else if (outcome.stopped())
                return;
            else if (move)
                fail(QStringLiteral("The move failed. The loop is in %1 or in %2.").arg(from, to), outcome.result);
            else
                fail(QStringLiteral("The swap failed. Each bank holds its own loop or the other's."), outcome.result);
        });
}

void LibraryFlows::copyRow(int from, int to)
{
    const std::optional<BrumoModel> source = bankAt(from);
    const std::optional<BrumoModel> target = bankAt(to);
    if (!source || !target || from == to || !ready())
        return;
    // An empty source would leave nothing to put in the target, so it is refused before the
    // question about replacing is asked.
    if (!holdsLoop(*source)) {
        XYAlert(m_dialogs).setNameTitle(
            QString(), QStringLiteral("%1 holds no loop to copy.").arg(source->FolderMusicName));
        return;
    }
    if (!confirmReplace({ *target }, QStringLiteral("The loop of %1 goes in its place.").arg(describe(*source))))
        return;
    const QString root = volumeRoot();
    const QString codeFrom = source->FolderMusicName;
    const QString codeTo = target->FolderMusicName;
    run(
        QStringLiteral("Copying %1 to %2…").arg(codeFrom, codeTo),
        QStringLiteral("Busy: copying %1 to %2").arg(codeFrom, codeTo),
        [root, codeFrom, codeTo](const BankLibrary::Options& options) {
            return Outcome { BankLibrary::copy(root, codeFrom, codeTo, options), std::nullopt };
        },
        [this, codeFrom, codeTo](const Outcome& outcome) {
            rescan();
            if (outcome.ok())
                tell(QStringLiteral("Copied %1 to %2").arg(codeFrom, codeTo));
            else if (!outcome.stopped())
                fail(QStringLiteral("The copy failed. %1 is as it was.").arg(codeTo), outcome.result);
        });
}

void LibraryFlows::clearRow(int row)
{
    const std::optional<BrumoModel> bank = bankAt(row);
    // The action's enabled state covers only the selected row, while this can be called with any
    // row, so the test is repeated here.
    if (!bank || !ReplaceQuestion::canClear(*bank) || !ready())
        return;
    // Checked again after the question, which may have been open for some time.
    if (!ReplaceQuestion::confirmClear(m_dialogs, *bank) || !ready())
        return;
    const QString root = volumeRoot();
    const QString code = bank->FolderMusicName;
    run(
        QStringLiteral("Clearing %1…").arg(code), QStringLiteral("Busy: clearing %1").arg(code),
        [root, code](const BankLibrary::Options& options) {
            return Outcome { BankLibrary::clear(root, code, options), std::nullopt };
        },
        [this, code](const Outcome& outcome) {
            rescan();
            if (outcome.ok())
                tell(QStringLiteral("Cleared %1").arg(code));
            else if (!outcome.stopped())
                fail(QStringLiteral("The clear failed. %1 holds what it held, or nothing.").arg(code), outcome.result);
        });
}

void LibraryFlows::importDropped(int row, const QStringList& paths)
{
    if (paths.isEmpty() || !bankAt(row) || !ready())
        return;
    // Before the question, so the bank dropped on is the selected one while the person decides,
    // and stays so if they decline.
    selectRow(row);
    QList<BrumoModel> targets;
    for (int r = row; r < row + paths.size(); ++r)
        if (const std::optional<BrumoModel> bank = bankAt(r))
            targets.append(*bank);
    // bankAt(row) was tested above and there is at least one path, so `targets` has a first
    // element.
    const QString what = paths.size() == 1 ? ReplaceQuestion::fileTakesItsPlace(paths.first())
                                           : QStringLiteral("The %1 files dropped go into consecutive banks from %2.")
                                                 .arg(paths.size())
                                                 .arg(targets.first().FolderMusicName);
    if (!confirmReplace(targets, what))
        return;
    if (paths.size() == 1) {
        // A single file takes the ordinary import path. importPath() gets no row, but the bank
        // dropped on is already selected by now.
        if (m_transfer)
            m_transfer->importPath(paths.first());
        return;
    }
    importBatch(row, paths);
}

void LibraryFlows::editDropped(int row, const QString& path, const std::function<void(const QString&)>& edit)
{
    if (!bankAt(row) || !ready())
        return;
    // The edit is given only the path, so the selection has to be on the right bank before it is
    // called. Nothing is replaced at this point, hence no question.
    selectRow(row);
    edit(path);
}

void LibraryFlows::importBatch(int row, const QStringList& paths)
{
    const std::optional<BrumoModel> first = bankAt(row);
    // Both callers have asked their question first, and the list or the pedal may have changed
    // meanwhile.
    if (!first || paths.isEmpty() || !ready())
        return;
    const QString root = volumeRoot();
    const QString code = first->FolderMusicName;
    // Read once, before the job starts, so a setting changed during the import does not split the
    // batch between two targets. Without a transfer object nothing is normalised.
    const std::optional<double> normalize = m_transfer ? m_transfer->normalizeTarget() : std::optional<double>();
    run(
        QStringLiteral("Importing %1 files from %2…").arg(paths.size()).arg(code),
        QStringLiteral("Busy: importing %1 files into the banks from %2").arg(paths.size()).arg(code),
        [root, code, paths, normalize](BankLibrary::Options options) {
            options.normalizeLufs = normalize;
            return Outcome { {}, BankLibrary::importBatch(root, code, paths, options) };
        },
        [this, total = paths.size()](const Outcome& outcome) {
            rescan();
            // Always filled here: the work above returns a batch on every path.
            const BankLibrary::BatchResult& batch = *outcome.batch;
            // Nothing imported gives no text, one bank gives its code, and several give the first
            // and the last: X, Y and Z read "X–Z".
            const QString into = batch.importedBanks.isEmpty() ? QString()
                : batch.importedBanks.size() == 1
                ? batch.importedBanks.first()
                : QStringLiteral("%1–%2").arg(batch.importedBanks.first(), batch.importedBanks.last());
            if (batch.ok()) {
                tell(QStringLiteral("Imported %1 files into %2").arg(batch.imported.size()).arg(into)
                    + normalisedNotes(batch));
                return;
            }
            // Not ok and yet no failure means it was stopped: after 2 of 5 files the note reads
            // "Import stopped after 2 of 5 files".
            if (batch.failures.isEmpty()) {
                tell(QStringLiteral("Import stopped after %1 of %2 files").arg(batch.imported.size()).arg(total));
                return;
            }
            // With 5 files and 1 failure this reads "1 of 5 files was not imported."; the batch's
            // cause goes below it as the detail.
            const QString text = batch.failures.size() == 1
                ? QStringLiteral("1 of %1 files was not imported.").arg(total)
                : QStringLiteral("%1 of %2 files were not imported.").arg(batch.failures.size()).arg(total);
            XYAlert(m_dialogs).setNameTitle(QString(), text, batch.cause());
        });
}

QMenu* LibraryFlows::swapMenu(int row, QWidget* parent)
{
    // Only the banks that hold a loop: an exchange with an empty bank is a move, offered as one
    // (moveMenu). From an empty row, a swap brings the chosen bank's loop here.
    auto* menu = new QMenu(QStringLiteral("&Swap with…"), parent);
    menu->setObjectName(QStringLiteral("swapMenu"));
    const std::vector<BrumoModel>& banks = m_banks.modelNumberArray();
    for (int r = 0; r < static_cast<int>(banks.size()); ++r)
        if (r != row && holdsLoop(banks[static_cast<size_t>(r)]))
            menu->addAction(describe(banks[static_cast<size_t>(r)]), this, [this, row, r] { swapRows(row, r); });
    // Off for a row that is no bank, and when no other bank holds a loop.
    menu->setEnabled(bankAt(row).has_value() && !menu->isEmpty());
    return menu;
}

// Offers only banks without a loop, and only when this row holds one, so swapRows() finds one loop
// between the two and words it as a move.
QMenu* LibraryFlows::moveMenu(int row, QWidget* parent)
{
    auto* menu = new QMenu(QStringLiteral("&Move to…"), parent);
    menu->setObjectName(QStringLiteral("moveMenu"));
    const std::optional<BrumoModel> source = bankAt(row);
    const std::vector<BrumoModel>& banks = m_banks.modelNumberArray();
    if (source && holdsLoop(*source)) {
        for (int r = 0; r < static_cast<int>(banks.size()); ++r)
            if (r != row && !holdsLoop(banks[static_cast<size_t>(r)]))
                menu->addAction(describe(banks[static_cast<size_t>(r)]), this, [this, row, r] { swapRows(row, r); });
    }
    menu->setEnabled(!menu->isEmpty());
    return menu;
}

QMenu* LibraryFlows::copyMenu(int row, QWidget* parent)
{
    auto* menu = new QMenu(QStringLiteral("&Copy to…"), parent);
    menu->setObjectName(QStringLiteral("copyMenu"));
    const std::vector<BrumoModel>& banks = m_banks.modelNumberArray();
    // Every other bank is offered, full or empty; copyRow() asks before a loop is replaced.
    for (int r = 0; r < static_cast<int>(banks.size()); ++r)
        if (r != row)
            menu->addAction(describe(banks[static_cast<size_t>(r)]), this, [this, row, r] { copyRow(row, r); });
    // An empty bank has nothing to copy.
    const std::optional<BrumoModel> source = bankAt(row);
    menu->setEnabled(source && holdsLoop(*source));
    return menu;
}

void LibraryFlows::run(const QString& title, const QString& busy, Work work, Done done)
{
    // This decides whether the work may start, whatever ready() said earlier. Without a hold
    // nothing has been changed or announced yet, so returning is enough.
    PedalWork::Hold hold = m_work.acquire(PedalWork::Kind::Library, busy);
    if (!hold)
        return;
    // Kept in a member so that it outlasts this function, which returns while the work is still
    // running.
    m_hold = std::move(hold);
    m_busy = true;
    emit busyChanged(true);
    m_progress->start(title);
    BankLibrary::Options options;
    options.progress = [this](double fraction) { return m_job.report(fraction); };
    options.writerHook = m_writerHook;
    // The first function is the work and goes by its captured copies; the second receives the
    // Outcome once it is over and may touch the window again.
    m_job.start<Outcome>(
        [work = std::move(work), options, hook = m_workHook] {
            if (hook)
                hook();
            Outcome outcome = work(options);
            if (!outcome.ok())
                qCWarning(lcUi).noquote()
                    << "library work ended:" << (outcome.batch ? outcome.batch->cause() : outcome.result.cause);
            return outcome;
        },
        [this, done = std::move(done)](Outcome outcome) {
            // The order matters: progress, busy flag and hold are all cleared before `done` runs,
            // so its messages and rescan meet a free pedal, and a flow started from there can take
            // the hold. `finished` comes last, after the outcome has been handled.
            m_progress->finish();
            m_busy = false;
            m_hold.release();
            emit busyChanged(false);
            done(outcome);
            emit finished(outcome.ok());
        });
}

// The reload runs when the gate lets it, which may be after the caller has moved on. Code that
// needs the new list has to go through the gate too, as swapRows() does.
void LibraryFlows::rescan()
{
    m_dialogs.modalGate().run([self = QPointer<LibraryFlows>(this)] {
        if (self)
            self->m_banks.getModleNotification();
    });
}

void LibraryFlows::fail(const QString& text, const BankLibrary::Result& result)
{
    XYAlert(m_dialogs).setNameTitle(QString(), text, result.cause);
}

void LibraryFlows::tell(const QString& text)
{
    // The notes are optional; without them the text is dropped, so nothing may depend on it having
    // been seen.
    if (m_notes)
        m_notes->tell(text);
}

void LibraryFlows::selectRow(int row)
{
    if (row < 0 || row >= m_banks.rowCount())
        return;
    // The model's selection, which selectedRow() reads, and the table's own are set one after the
    // other so that they name the same row. ClearAndSelect with Rows replaces any earlier
    // selection with the whole row.
    m_banks.proposeSelection(row);
    m_table.selectionModel()->setCurrentIndex(m_banks.index(row, BankTableModel::NameColumn),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}
