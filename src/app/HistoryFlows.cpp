/*
 * Turns Undo, Redo and Put Back into background work on the connected pedal, and keeps the
 * actions, the History window and the recorder's binding in step with the pedal's state. A change
 * to the pedal passes its own checks first and then run(), which takes the gate, works on m_job's
 * thread and reports back through a callback. Saving a loop goes through m_saveJob without the
 * gate. refresh() is where the state comes together: it binds the history, words both actions and
 * fills the window if there is one.
 */
#include "HistoryFlows.h"

#include "HistoryWindow.h"
#include "LibraryProgress.h"
#include "PedalBusyControls.h"
#include "PreferencesDialog.h"
#include "TransferNotes.h"
#include "device/BankTableModel.h"
#include "device/ConnectionState.h"
#include "device/HistoryRecorder.h"
#include "platform/Dialogs.h"
#include "platform/Logging.h"
#include "platform/ModalGate.h"
#include "platform/XYAlert.h"
#include "transfer/ReplaceQuestion.h"
#include "transfer/TrackTransfer.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>

namespace {

// Joins bank names for a sentence: BANK1, BANK3 and BANK5 give "BANK1, BANK3 and BANK5".
QString bankList(const QStringList& banks)
{
    // An empty list gives an empty string through value(0). The early return also keeps end() - 1
    // and last() below from being reached without elements.
    if (banks.size() <= 1)
        return banks.value(0);
    return QStringList(banks.begin(), banks.end() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ")
        + banks.last();
}

} // namespace

// The operation is compared case by case with the lower-case words of the history entries. A word
// not listed here still gets a readable text from the fallback at the end.
QString HistoryFlows::changeWords(const QString& operation, const QStringList& banks)
{
    const QString list = bankList(banks);
    if (operation == QLatin1String("import"))
        return QStringLiteral("Import into %1").arg(list);
    if (operation == QLatin1String("swap"))
        return QStringLiteral("Swap %1").arg(list);
    if (operation == QLatin1String("rename"))
        return QStringLiteral("Rename %1").arg(list);
    if (operation == QLatin1String("restore"))
        return QStringLiteral("Restore into %1").arg(list);
    if (operation == QLatin1String("copy"))
        return QStringLiteral("Copy to %1").arg(list);
    if (operation == QLatin1String("clear"))
        return QStringLiteral("Emptying of %1").arg(list);
    if (operation == QLatin1String("put back"))
        return QStringLiteral("Put Back into %1").arg(list);
    // An empty operation becomes "change", so word[0] exists. An operation "trim" on BANK2 would
    // read "Trim of BANK2".
    QString word = operation.isEmpty() ? QStringLiteral("change") : operation;
    word[0] = word[0].toUpper();
    return QStringLiteral("%1 of %2").arg(word, list);
}

HistoryFlows::HistoryFlows(Parts parts, QWidget* parent)
    : QObject(parent)
    , m_banks(parts.banks)
    , m_state(parts.state)
    , m_dialogs(parts.dialogs)
    , m_work(parts.work)
    , m_settings(parts.settings)
    , m_notes(parts.notes)
    , m_busy(parts.busy)
    , m_parent(parent)
    , m_root(BankHistory::defaultRoot())
    , m_undo(new QAction(QStringLiteral("&Undo"), parent))
    , m_redo(new QAction(QStringLiteral("&Redo"), parent))
    , m_historyAction(new QAction(QStringLiteral("&History…"), parent))
    , m_preferencesAction(new QAction(QStringLiteral("Pre&ferences…"), parent))
{
    m_undo->setObjectName(QStringLiteral("undo"));
    m_redo->setObjectName(QStringLiteral("redo"));
    m_historyAction->setObjectName(QStringLiteral("history"));
    m_preferencesAction->setObjectName(QStringLiteral("preferences"));
    m_undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    m_redo->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    for (QAction* action : { m_undo, m_redo }) {
        // Anywhere in the window; a name being edited keeps Ctrl+Z for its own text.
        action->setShortcutContext(Qt::WindowShortcut);
        // A QAction's shortcut works only once the action belongs to a widget; this makes Ctrl+Z
        // work without relying on a menu to hold the action.
        parent->addAction(action);
    }
    // On macOS this role moves the entry into the application menu.
    m_preferencesAction->setMenuRole(QAction::PreferencesRole);
    connect(m_undo, &QAction::triggered, this, &HistoryFlows::undo);
    connect(m_redo, &QAction::triggered, this, &HistoryFlows::redo);
    connect(m_historyAction, &QAction::triggered, this, &HistoryFlows::showHistory);
    connect(m_preferencesAction, &QAction::triggered, this, &HistoryFlows::showPreferences);

    m_progress = new LibraryProgress(parts.table ? parts.table : parent);
    m_progress->setObjectName(QStringLiteral("historyProgress"));
    // Stop reaches m_job alone. A running save is not shown on this strip and is not ended by it.
    connect(m_progress, &LibraryProgress::stopRequested, this, [this] { m_job.requestStop(); });
    // The job reports in thousandths and the strip takes a fraction: 250 becomes 0.25.
    connect(
        &m_job, &BackgroundJob::progress, this, [this](int permille) { m_progress->setFraction(permille / 1000.0); });

    // Every listing of the banks follows a change or a connection: the binding and the words
    // follow it. The gate decides whether Undo may run at all.
    connect(&m_banks, &BankTableModel::banksReloaded, this, &HistoryFlows::refresh);
    connect(&m_banks, &BankTableModel::trackRenamed, this, &HistoryFlows::refresh);
    connect(&m_work, &PedalWork::changed, this, &HistoryFlows::refresh);
    // A pedal may be connected already, so the binding and the words are set here without waiting
    // for a signal.
    refresh();
}

HistoryFlows::~HistoryFlows()
{
    // Both jobs have ended before the volume is unbound, so work under way keeps its binding until
    // its end.
    m_job.stopAndWait();
    m_saveJob.stopAndWait();
    if (!m_boundVolume.isEmpty())
        HistoryRecorder::unbind(m_boundVolume);
}

HistoryWindow* HistoryFlows::historyWindow() const
{
    return m_window.data();
}

PreferencesDialog* HistoryFlows::preferences() const
{
    return m_preferences.data();
}

// Made afresh from the connection state at each call, so callers should ask again after anything
// that may have changed the pedal. Work that has started keeps its own copy and is not affected by
// later calls.
std::optional<BankHistory> HistoryFlows::history() const
{
    const QString root = m_state.volumeRoot();
    if (!m_state.DidDconnectVolume() || root.isEmpty())
        return std::nullopt;
    return BankHistory(m_root, BankHistory::pedalIdFor(QString(), m_state.volumeUuid(), root), root);
}

// Moves the recorder's binding to the volume connected now. If /media/A gives way to /media/B, A
// is unbound and B bound; on a disconnect the root is empty, so A is unbound and nothing takes its
// place.
void HistoryFlows::bind()
{
    const std::optional<BankHistory> now = history();
    const QString root = now ? m_state.volumeRoot() : QString();
    if (!m_boundVolume.isEmpty() && m_boundVolume != root)
        HistoryRecorder::unbind(m_boundVolume);
    // The same volume is bound again at each call, since the user may have changed whether a
    // history is kept or how large it may grow.
    m_boundVolume = root;
    if (now)
        HistoryRecorder::bind(root, now->binding(BankHistory::enabled(m_settings), BankHistory::maxBytes(m_settings)));
}

// Sets the text and the enabled state of one action. The reason for refusing is gathered in `why`,
// and an empty reason is what turns the action on.
void HistoryFlows::wordAction(QAction* action, bool redo, const std::optional<BankHistory>& history)
{
    const QString verb = redo ? QStringLiteral("&Redo") : QStringLiteral("&Undo");
    // Other work on the pedal is the first reason: it passes, and then the history may allow.
    QString why = m_work.reason();
    if (!history) {
        if (why.isEmpty())
            why = redo ? QStringLiteral("Connect the pedal to redo its changes.")
                       : QStringLiteral("Connect the pedal to undo its changes.");
        action->setText(verb);
    } else if (!why.isEmpty()) {
        // Not asked while work holds the pedal: the core drops a change whose bank still looks
        // as before it, which a change being written does until its commit. The words stay
        // those of the change that waits.
    } else {
        const BankHistory::Outcome can = redo ? history->canRedo() : history->canUndo();
        // Worded by the change even while refused: the person sees what is waiting.
        action->setText(
            can.operation.isEmpty() ? verb : verb + QLatin1Char(' ') + changeWords(can.operation, can.banks));
        if (!can.ok())
            why = can.cause;
    }
    action->setEnabled(why.isEmpty());
    action->setToolTip(why);
    action->setStatusTip(why);
}

void HistoryFlows::refresh()
{
    // Binding comes first, so the recorder already points at the pedal the words and the list
    // below describe.
    bind();
    const std::optional<BankHistory> now = history();
    wordAction(m_undo, false, now);
    wordAction(m_redo, true, now);
    if (HistoryWindow* window = m_window.data()) {
        QStringList notes;
        // Entries that could not be used are left out of the list and named in `notes`, which goes
        // to the log and not to the user.
        std::vector<HistoryLog::Entry> entries = now ? now->entries(&notes) : std::vector<HistoryLog::Entry>();
        for (const QString& note : notes)
            qCWarning(lcUi).noquote() << "history entry skipped:" << note;
        // The text is chosen even when there are entries; the window shows it only for an empty
        // list. A missing pedal is named before a history that is turned off, because without a
        // pedal there is no list to show.
        QString empty;
        if (!now)
            empty = QStringLiteral("Connect the pedal to see the changes Brumo made to it.");
        else if (!BankHistory::enabled(m_settings))
            empty = QStringLiteral("Brumo keeps no history: it is turned off in Preferences.");
        else
            empty = QStringLiteral("Brumo has not replaced anything on this pedal yet.");
        window->setEntries(std::move(entries), empty);
    }
    // Comes after the list is filled, because Put Back… depends on whether the window has a
    // current entry.
    if (m_busy)
        m_busy->apply();
}

// Without a notes object the text is dropped, so anything the user must see goes through XYAlert
// instead.
void HistoryFlows::tell(const QString& text)
{
    if (m_notes)
        m_notes->tell(text);
}

void HistoryFlows::undo()
{
    step(false);
}

void HistoryFlows::redo()
{
    step(true);
}

// Shared by Undo and Redo. The gate is asked first, then the connection, then the history itself;
// each refusal ends here with a message, before any work is started.
void HistoryFlows::step(bool redo)
{
    const QString what = redo ? QStringLiteral("redo") : QStringLiteral("undo");
    // undo() and redo() can be called directly, so the gate is checked here as well and not left
    // to the actions being off.
    if (m_work.isHeld()) {
        tell(QStringLiteral("%1 — wait until it has finished, then try again.").arg(m_work.reason()));
        return;
    }
    const std::optional<BankHistory> now = history();
    if (!now) {
        XYAlert(m_dialogs).setNameTitle(QString(), TrackTransfer::kConnectMessage);
        return;
    }
    // Asked again now: the bank may have changed on the pedal since the menu was worded.
    const BankHistory::Outcome can = redo ? now->canRedo() : now->canUndo();
    if (!can.ok()) {
        // The actions are worded again before the message, so the menu already shows the refusal.
        refresh();
        XYAlert(m_dialogs).setNameTitle(
            QString(), redo ? QStringLiteral("Nothing was redone.") : QStringLiteral("Nothing was undone."), can.cause);
        return;
    }
    // Taken now and kept for the closing note, which is told when the history has moved on. For an
    // import into BANK3 the strip reads "Undoing Import into BANK3…", the gate's reason "Busy:
    // undoing Import into BANK3" and the note "Undone: Import into BANK3".
    const QString words = changeWords(can.operation, can.banks);
    run(
        QStringLiteral("%1 %2…").arg(redo ? QStringLiteral("Redoing") : QStringLiteral("Undoing"), words),
        QStringLiteral("Busy: %1 %2").arg(redo ? QStringLiteral("redoing") : QStringLiteral("undoing"), words),
        [redo](BankHistory& history, const BankLibrary::Options& options) {
            return redo ? history.redo(options) : history.undo(options);
        },
        [this, redo, words, what](const BankHistory::Outcome& outcome) {
            // Success and a stop the user asked for get a passing note; a failure gets a message
            // box with its cause.
            if (outcome.ok())
                tell(QStringLiteral("%1: %2").arg(redo ? QStringLiteral("Redone") : QStringLiteral("Undone"), words));
            else if (outcome.failure == BankLibrary::Failure::Stopped)
                tell(QStringLiteral("The %1 was stopped. Each bank holds what it held or its earlier loop.").arg(what));
            else
                XYAlert(m_dialogs).setNameTitle(QString(),
                    QStringLiteral("The %1 failed. Each bank holds what it held or its earlier loop.").arg(what),
                    outcome.cause);
        });
}

void HistoryFlows::putBack(const HistoryLog::Entry& entry)
{
    if (m_work.isHeld()) {
        tell(QStringLiteral("%1 — wait until it has finished, then try again.").arg(m_work.reason()));
        return;
    }
    if (!history()) {
        XYAlert(m_dialogs).setNameTitle(QString(), TrackTransfer::kConnectMessage);
        return;
    }
    const std::optional<int> row = m_banks.rowOfCode(entry.bank);
    // A bank that is not in the table has no row; the question is then skipped and the history
    // decides whether the work can be done.
    if (row) {
        const BrumoModel& bank = m_banks.modelNumberArray()[static_cast<size_t>(*row)];
        // An entry made when the bank was empty puts that emptiness back, so the question must say
        // that the bank ends up empty.
        const QString instead = entry.hadLoop()
            ? QStringLiteral("‘%1’ from the history goes in its place.").arg(HistoryWindow::oldLoopText(entry))
            : QStringLiteral("%1 is left empty, as it was before that change.").arg(entry.bank);
        if (!ReplaceQuestion::confirm(m_dialogs, { bank }, instead))
            return;
    }
    // The entry is a reference to the caller's object, which may be gone when the work runs or
    // ends; the callbacks therefore carry copies.
    const QString id = entry.id;
    const QString code = entry.bank;
    run(
        QStringLiteral("Putting back %1…").arg(code), QStringLiteral("Busy: putting back %1").arg(code),
        [id](BankHistory& history, const BankLibrary::Options& options) { return history.putBack(id, {}, options); },
        [this, code, name = HistoryWindow::oldLoopText(entry)](const BankHistory::Outcome& outcome) {
            if (outcome.ok())
                tell(QStringLiteral("Put back %1 ‘%2’").arg(code, name));
            else if (outcome.failure == BankLibrary::Failure::Stopped)
                tell(QStringLiteral("Put back stopped: %1 holds what it held or the loop from the history.").arg(code));
            else
                XYAlert(m_dialogs).setNameTitle(QString(),
                    QStringLiteral("The loop could not be put back. %1 is as it was.").arg(code), outcome.cause);
        });
}

void HistoryFlows::saveAs(const HistoryLog::Entry& entry)
{
    // The button is off for an entry without a saved loop, but this can be called directly. A
    // second save while one is running is ignored without a message.
    if (!HistoryWindow::hasSavedLoop(entry) || m_saveJob.isRunning())
        return;
    const std::optional<BankHistory> now = history();
    if (!now) {
        XYAlert(m_dialogs).setNameTitle(QString(), TrackTransfer::kConnectMessage);
        return;
    }
    Dialogs::SavePanel panel;
    // A loop without a name is offered under its bank: BANK4 gives "BANK4.wav".
    panel.proposedName = (entry.loopName.isEmpty() ? entry.bank : entry.loopName) + QStringLiteral(".wav");
    panel.message = QStringLiteral("Save the loop %1 held before as").arg(entry.bank);
    panel.filters = { { QStringLiteral("WAV"), { QStringLiteral("wav") } } };
    panel.allowsOtherFileTypes = false;
    panel.extensionHidden = false;
    const QString id = entry.id;
    // The callback holds its own copy of the history, so the export reads the pedal's history as
    // it was chosen even if the connection changes while the panel is open. The job is checked
    // again because another save may have started meanwhile. Cancelling ends here without
    // finished().
    m_dialogs.beginSavePanel(panel, [this, history = *now, id](bool ok, const QString& path) {
        if (!ok || m_saveJob.isRunning())
            return;
        // Reads the history and writes the user's file: nothing of the pedal, so no gate.
        m_saveJob.start<BankHistory::Outcome>([history, id, path] { return history.exportLoop(id, path); },
            [this, path](const BankHistory::Outcome& outcome) {
                if (outcome.ok())
                    tell(QStringLiteral("Saved ‘%1’").arg(QFileInfo(path).fileName()));
                else
                    XYAlert(m_dialogs).setNameTitle(QString(),
                        QStringLiteral("‘%1’ could not be saved.").arg(QFileInfo(path).fileName()), outcome.cause);
                emit finished(outcome.ok());
            });
    });
}

// Works on the whole of m_root and not on history(), so it needs no connected pedal.
bool HistoryFlows::clearHistory()
{
    if (m_work.isHeld()) {
        // A change being written puts its entry into the history as it goes.
        tell(QStringLiteral("%1 — wait until it has finished, then try again.").arg(m_work.reason()));
        return false;
    }
    Dialogs::Alert ask;
    ask.style = Dialogs::Style::Warning;
    ask.messageText = QStringLiteral("Clear the history?");
    ask.informativeText = QStringLiteral("The loops kept in the history are deleted from this computer. "
                                         "The changes made so far can no longer be undone.");
    ask.buttons = { QStringLiteral("Cancel"), QStringLiteral("Clear History") };
    ask.escapeButton = 0;
    // The answer is the button's index: 1 is Clear History, and any other answer leaves the
    // history alone.
    if (m_dialogs.runAlert(ask) != 1)
        return false;
    QString why;
    const bool cleared = BankHistory::clearAll(m_root, &why);
    // Done on failure too, since part of the history may be gone and Undo must not offer what no
    // longer exists.
    refresh();
    if (!cleared)
        XYAlert(m_dialogs).setNameTitle(QString(), QStringLiteral("The history was not cleared completely."), why);
    else
        tell(QStringLiteral("The history is cleared."));
    return cleared;
}

void HistoryFlows::showHistory()
{
    // The window is built once and used again after it is closed, so its signals are connected a
    // single time.
    if (!m_window) {
        m_window = new HistoryWindow(m_parent->window());
        connect(m_window, &HistoryWindow::putBackRequested, this, &HistoryFlows::putBack);
        connect(m_window, &HistoryWindow::saveAsRequested, this, &HistoryFlows::saveAs);
        if (m_busy) {
            // The condition is kept by m_busy and may be asked after the window is gone; the
            // QPointer then makes it false.
            QPointer<HistoryWindow> window = m_window;
            m_busy->addControl(
                *m_window->putBackButton(), [window] { return window && window->current().has_value(); });
            connect(m_window, &HistoryWindow::currentChanged, m_busy, &PedalBusyControls::apply);
        }
    }
    // Must follow the creation above: refresh() fills only a window that exists.
    refresh();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    m_window->list()->setFocus(Qt::OtherFocusReason);
}

void HistoryFlows::showPreferences()
{
    if (!m_preferences) {
        m_preferences = new PreferencesDialog(
            m_settings, [this] { return clearHistory(); }, m_parent->window());
        // Closing deletes the box and the QPointer turns null, so the next call builds a new one
        // from the settings as they are then.
        m_preferences->setAttribute(Qt::WA_DeleteOnClose);
        // A stored setting takes effect at once, because refresh() binds the history again with
        // the new values.
        connect(m_preferences, &PreferencesDialog::stored, this, &HistoryFlows::refresh);
        if (m_busy)
            m_busy->addControl(*m_preferences->clearButton());
    }
    // open() returns at once; the box blocks its parent window without a nested event loop here.
    m_preferences->open();
}

// Common path of the changes to the pedal. `work` runs on the job's thread with a copy of the
// history, while `done` gets the outcome after the strip is down and the gate is free. If the
// pedal is gone or the gate is refused, it returns without calling `done` or emitting finished().
void HistoryFlows::run(
    const QString& title, const QString& busy, Work work, std::function<void(const BankHistory::Outcome&)> done)
{
    std::optional<BankHistory> now = history();
    if (!now)
        return;
    PedalWork::Hold hold = m_work.acquire(PedalWork::Kind::Library, busy);
    if (!hold)
        return;
    // Kept in a member because the hold must outlast this call; the completion callback releases
    // it.
    m_hold = std::move(hold);
    m_progress->start(title);
    BankLibrary::Options options;
    options.progress = [this](double fraction) { return m_job.report(fraction); };
    options.writerHook = m_writerHook;
    m_job.start<BankHistory::Outcome>(
        [history = *now, work = std::move(work), options]() mutable {
            BankHistory::Outcome outcome = work(history, options);
            if (!outcome.ok())
                qCWarning(lcUi).noquote() << "history work ended:" << outcome.cause;
            return outcome;
        },
        [this, done = std::move(done)](BankHistory::Outcome outcome) {
            m_progress->finish();
            // Released before the refresh() below: wordAction() keeps both actions off as long as
            // the gate gives a reason.
            m_hold.release();
            // The table and the overview show what the banks hold now; the words follow the
            // listing (banksReloaded).
            m_dialogs.modalGate().run([self = QPointer<HistoryFlows>(this)] {
                if (self)
                    self->m_banks.getModleNotification();
            });
            done(outcome);
            // Words the actions from the new history even if the listing asked for above brings no
            // banksReloaded.
            refresh();
            emit finished(outcome.ok());
        });
}
