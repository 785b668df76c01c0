#pragma once

#include "HistoryLog.h"

#include <QString>
#include <optional>

namespace BankCommit {
struct Note;
}

// How a bank change gets into the history without any caller remembering it.
//
// Every change Brumo makes to a bank passes one of two doors: the commit note (BankCommit::
// writeNote, before the first rename of an import, a restore, a swap, a copy, an emptying, an
// undo) or the rename's record write (BrumoModel::writeName), plus the removal of a bank's lone
// loop. Each door calls HistoryRecorder before the bank changes; the recorder copies what the
// bank holds into the history (HistoryLog::write: synced, then marked complete) and only then
// lets the door go on. When the history cannot be written the door refuses the change with the
// cause, and the bank stays as it was. With the history off (or no history bound to the
// volume) the doors go on without a copy.
//
// Which history a volume's changes go to is bound by whoever knows the pedal (the window when it
// connects, brumoctl when it has found the volume): bind() for the volume root, with the pedal's
// id and the user's settings, unbind() when it goes. The doors only know a bank folder, so they
// look the binding up by its parent folder. The binding is process-wide on purpose: the doors
// sit under every flow, on whatever thread the flow runs its work on.
//
// What the change is called and which changes belong together come from a Scope the operation
// opens on the thread that does the work (a swap, a restore, a batch import: one group); nested
// scopes join the outermost. A change outside any scope is recorded as "change", a group of its
// own.
namespace HistoryRecorder {

struct Binding {
    QString root; // the history root (HistoryLog's layout)
    QString pedalId;
    bool enabled = true; // the user's history_enabled
    qint64 maxBytes = HistoryLog::kDefaultMaxBytes; // the user's history_max_bytes
    HistoryLog::FreeSpaceQuery freeSpace; // tests; empty: the disk's own answer
};

void bind(const QString& volumeRoot, const Binding& binding);
void unbind(const QString& volumeRoot);
std::optional<Binding> bindingFor(const QString& volumeRoot);

// Binds for its lifetime (a test, one brumoctl run).
class Bound {
public:
    Bound(QString volumeRoot, const Binding& binding);
    ~Bound();
    Bound(const Bound&) = delete;
    Bound& operator=(const Bound&) = delete;

private:
    QString m_root;
};

class Scope {
public:
    explicit Scope(const QString& operation, HistoryLog::Kind kind = HistoryLog::Kind::Change,
        const QString& reverses = QString());
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    // The group of the outermost scope open on this thread; empty outside any.
    static QString group();

private:
    bool m_outer = false;
};

// The doors' side. Called with the bank's lock held, before anything of the bank changes.
// False (with `why` in the user's words) when the history is on and could not be written: the
// caller must not change the bank. `after` is what the bank will look like once the change is
// through (Undo later checks the bank still looks so). `touches` says which files change.
struct Change {
    bool loop = true;
    bool record = true;
    bool blockMap = true;
};
bool beforeChange(const QString& bankFolder, const QString& code, const Change& touches,
    const HistoryLog::BankState& after, QString* why, const HistoryLog::StepHook& hook = {});
// The commit note's door: `note` names the staged files, so what the bank becomes is read
// from them.
bool beforeNote(
    const QString& bankFolder, const BankCommit::Note& note, QString* why, const HistoryLog::StepHook& hook = {});

} // namespace HistoryRecorder
