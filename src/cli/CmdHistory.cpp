// brumoctl history, undo, redo, history restore, history export: the local history of the banks
// Brumo replaced, and putting them back.
#include "CliLibrary.h"
#include "SignalStop.h"
#include "TestHooks.h"
#include "device/BankTableModel.h"
#include "library/BankHistory.h"
#include "platform/LocalPath.h"
#include "platform/VolumeFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Lists a pedal's stored bank changes and undoes, redoes, restores or exports them through
// BankHistory, which is opened with the history root, the pedal's id and its volume. The commands
// that change banks go through runWork, which supplies the writer hook and signal handling, and
// end in finish, which turns an Outcome into a message and an exit code. Listing and exporting
// open the history themselves and run without a signal handler. Durations are shown only where a
// loop was saved.
QString durationText(const HistoryLog::Entry& e)
{
    return e.hadLoop() && e.loop == HistoryLog::Kept::Saved
        ? BankTableModel::getMMSSFromSS(QString::number(e.seconds, 'f', 3))
        : QString();
}

// What the bank held, in a word: its track's name, "(no name)", "(empty)", or "(loop kept)"
// when the change left the loop alone (a rename).
QString heldText(const HistoryLog::Entry& e)
{
    // Tested before the name, so that an empty bank is not reported as a loop without a name.
    if (e.loop == HistoryLog::Kept::Absent)
        return QStringLiteral("(empty)");
    return e.loopName.isEmpty() ? QStringLiteral("(no name)") : VolumeFile::printable(e.loopName);
}

// Prints the entries in the order BankHistory returns them, as a JSON array or as six
// tab-separated fields. An empty history is no error: it gives an empty array or no lines.
int runHistory(cli::Context& ctx)
{
    if (!ctx.args.isEmpty())
        return cli::usage(
            QStringLiteral("history takes no arguments (history restore ID [BANK], history export ID FILE)"));
    const std::optional<QString> root = cli::resolveVolume(ctx);
    if (!root)
        return cli::Failed;
    const BankHistory history(cli::historyRoot(), cli::pedalId(ctx, *root), *root);
    // Remarks gathered while the entries are read. They go to the messages, apart from the rows,
    // and do not change the exit code.
    QStringList notes;
    const std::vector<HistoryLog::Entry> entries = history.entries(&notes);
    for (const QString& n : notes)
        cli::err(n);
    if (ctx.json) {
        QJsonArray rows;
        for (const HistoryLog::Entry& e : entries) {
            QJsonObject o;
            o.insert(QStringLiteral("id"), e.id);
            // UTC with milliseconds for scripts; the text form below shows local time to the
            // second.
            o.insert(QStringLiteral("time"), e.time.toUTC().toString(Qt::ISODateWithMs));
            o.insert(QStringLiteral("operation"), e.operation);
            o.insert(QStringLiteral("bank"), e.bank);
            o.insert(QStringLiteral("group"), e.group);
            o.insert(QStringLiteral("loop"), e.hadLoop());
            o.insert(QStringLiteral("name"), e.loopName);
            // Forced to zero without a loop, whatever the entry's own seconds field holds.
            o.insert(QStringLiteral("seconds"), e.hadLoop() ? e.seconds : 0.0);
            o.insert(QStringLiteral("duration"), durationText(e));
            rows.append(o);
        }
        cli::out(QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Indented)).trimmed());
        return cli::Ok;
    }
    for (const HistoryLog::Entry& e : entries) {
        cli::out(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6")
                     .arg(e.id, e.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), e.operation,
                         e.bank, heldText(e), durationText(e)));
    }
    return cli::Ok;
}

// Refusals come before anything is written: a mistake of the moment, as a usage error is.
int finish(const BankHistory::Outcome& o, const QString& done)
{
    using R = BankHistory::Refusal;
    if (o.ok()) {
        // Even success is reported through err, so these commands leave standard output empty.
        cli::err(done);
        return cli::Ok;
    }
    cli::err(o.cause);
    // Failed is returned when the work itself went wrong. Every other refusal returns Usage, and
    // so does a failure whose cause is NoSuchBank, since a mistyped bank is the caller's mistake.
    return o.refusal == R::Failed && o.failure != BankLibrary::Failure::NoSuchBank ? cli::Failed : cli::Usage;
}

// Runs one change to the banks with a signal able to interrupt it. The work gets the history and
// the options, reports through the last argument whether it was stopped, and returns the exit code
// for the case that it was not.
template <typename Work> int runWork(cli::Context& ctx, Work work)
{
    const std::optional<QString> root = cli::resolveVolume(ctx);
    if (!root)
        return cli::Failed;
    BankHistory history(cli::historyRoot(), cli::pedalId(ctx, *root), *root);
    // Kept outside the lambda because its return value only tells run() whether the work was
    // stopped.
    int rc = cli::Ok;
    cli::SignalStop stopOnSignal;
    const int status = stopOnSignal.run([&](const std::function<bool()>& stopRequested) {
        BankLibrary::Options options;
        options.writerHook = cli::testWriterHook();
        // The library continues while this returns true, hence the negation: a requested stop
        // answers false at the next progress report.
        options.progress = [stopRequested](double) { return !stopRequested(); };
        bool stopped = false;
        rc = work(history, options, &stopped);
        return stopped ? cli::SignalStop::kStopped : cli::Ok;
    });
    // A stop takes precedence over rc, which finish has then already set from the stopped outcome.
    return status != cli::Ok ? status : rc;
}

// Serves both commands, since they differ only in the BankHistory call and the wording.
int runUndo(cli::Context& ctx, bool redo)
{
    if (!ctx.args.isEmpty())
        return cli::usage(
            QStringLiteral("%1 takes no arguments").arg(redo ? QStringLiteral("redo") : QStringLiteral("undo")));
    return runWork(ctx, [redo](BankHistory& history, const BankLibrary::Options& options, bool* stopped) {
        const BankHistory::Outcome o = redo ? history.redo(options) : history.undo(options);
        *stopped = o.failure == BankLibrary::Failure::Stopped;
        // On success o.cause completes the sentence, as in "Undone: ...". On a refusal finish
        // ignores this text and prints o.cause alone.
        return finish(
            o, QStringLiteral("%1: %2.").arg(redo ? QStringLiteral("Redone") : QStringLiteral("Undone"), o.cause));
    });
}

// Puts the entry with the given ID back, into BANK if one is named.
int runRestore(cli::Context& ctx)
{
    if (ctx.args.isEmpty() || ctx.args.size() > 2)
        return cli::usage(QStringLiteral("history restore needs ID and, optionally, BANK"));
    const QString id = ctx.args.at(0);
    // value(1), unlike at(1), may be asked for an argument that is not there; it then gives an
    // empty string, which is how putBack learns that no bank was named.
    const QString bank = ctx.args.value(1);
    return runWork(ctx, [&](BankHistory& history, const BankLibrary::Options& options, bool* stopped) {
        const BankHistory::Outcome o = history.putBack(id, bank, options);
        *stopped = o.failure == BankLibrary::Failure::Stopped;
        // Built before finish looks at the outcome, so after a refusal the list may be empty;
        // value(0) allows for that.
        return finish(o, QStringLiteral("Put back into %1.").arg(o.banks.value(0)));
    });
}

// Writes an old loop to a file without changing a bank, so it needs neither runWork nor the writer
// options. Success prints nothing.
int runExport(cli::Context& ctx)
{
    if (ctx.args.size() != 2)
        return cli::usage(QStringLiteral("history export needs ID and FILE"));
    const std::optional<QString> root = cli::resolveVolume(ctx);
    if (!root)
        return cli::Failed;
    const BankHistory history(cli::historyRoot(), cli::pedalId(ctx, *root), *root);
    const BankHistory::Outcome o = history.exportLoop(ctx.args.at(0), ctx.args.at(1));
    if (o.ok())
        return cli::Ok;
    cli::err(o.cause);
    // Simpler than the rule in finish: NoSuchBank gets no exception here.
    return o.refusal == BankHistory::Refusal::Failed ? cli::Failed : cli::Usage;
}

const cli::Registrar historyRegistrar({ QStringLiteral("history"), QStringLiteral("history [--json]"),
    QStringLiteral("lists the banks Brumo replaced on this pedal, newest first"), runHistory });
const cli::Registrar restoreRegistrar({ QStringLiteral("history restore"), QStringLiteral("history restore ID [BANK]"),
    QStringLiteral("puts an old loop from the history back, into its bank or another"), runRestore });
const cli::Registrar exportRegistrar({ QStringLiteral("history export"), QStringLiteral("history export ID FILE"),
    QStringLiteral("saves an old loop from the history as a WAV file"), runExport });
// The lambda fixes the redo flag, because a registered command receives only the context.
const cli::Registrar undoRegistrar({ QStringLiteral("undo"), QStringLiteral("undo"),
    QStringLiteral("puts back what the last change on this pedal replaced"),
    [](cli::Context& ctx) { return runUndo(ctx, false); } });
const cli::Registrar redoRegistrar({ QStringLiteral("redo"), QStringLiteral("redo"),
    QStringLiteral("makes the last undone change again"), [](cli::Context& ctx) { return runUndo(ctx, true); } });

} // namespace
