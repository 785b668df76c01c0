#pragma once

#include <QString>
#include <functional>
#include <optional>

// The commit note: what makes the three renames of a bank write (record, then SYS.SYS, then
// LOOPER.WAV) one step even when the process is killed or the pedal pulled out between them.
//
// Before the first rename the writer puts a small hidden note into the bank folder naming the
// staged files and the saved copies of the old record and block map; after the last rename it
// removes the note, then the copies. Whoever finds a note later (the next scan, import or
// rename, with the bank's lock held) finishes the job:
//  - forward, when every staged file that has not been renamed yet is still there (the renames
//    happen in a fixed order, so the missing ones must be the first ones);
//  - back otherwise, or when the note says so (a writer that saw a rename fail): the old record
//    and block map come back from their copies, the staged loop is removed, and the old loop
//    was never touched.
// The saved copies are removed only once the bank is whole again, so a second fault during a
// roll-back loses nothing: the note stays, and the next visitor tries again.
//
// A bank emptied (its loop removed, its record and block map replaced or removed) is one write
// of the same kind: its note names no staged loop and says the new bank has none, and the
// loop's removal is the last step, as the loop's rename is for a write.
//
// Two banks that change together (a swap) each get a note, and the two notes name each other
// by bank code and share an id: the second bank's note ("follows") is written first, the first
// bank's ("leads") last, and that last note is the one step that commits the pair. A following
// note is followed forward only while its leading note is there; without it, the pair was
// never committed and the bank goes back. A leading note stays, its bank finished, until the
// following note is gone, and the following note is removed first: neither can go forward
// while the other goes back.
//
// A note never acts on fingerprints alone: one that would change or remove a bank's files must
// find at least one of its own staged files or saved copies; one that finds none is dropped.
//
// The note names files by their bare names in the bank folder; a note that names anything else
// (another folder, a name that is not one of our temporaries) is not followed, only removed.
// The volume is untrusted: the note itself and every file it names must be plain files of the
// bank folder (VolumeFile: regular, one link, opened without following a link), or the note is
// dropped. So is a note that no longer describes the bank: once the pedal has recorded a new
// take over an interrupted write, neither rolling forward nor back may touch that take.
namespace BankCommit {

inline const QString kNoteName = QStringLiteral(".BRUMO-COMMIT");
// The most a note can hold; a larger file is not ours.
inline constexpr qint64 kMaxNoteBytes = 4096;
// The most a saved copy can hold: a record, or the block map of the longest loop a record's
// 32-bit length can describe.
qint64 maxRecordBytes();
qint64 maxBlockMapBytes();

inline const QByteArray kNoLoop = "-";

struct Note {
    // Temporaries in the bank folder; empty when there is none (no old file to keep).
    QString record;
    QString blockMap;
    QString loop;
    QString oldRecord;
    QString oldBlockMap;
    bool rollBack = false;
    // Size and digest of the new loop (fingerprint()): tells a loop that was renamed into
    // place from one that was lost, when neither temporary name is there any more.
    QByteArray loopPrint;
    // The same of the loop the write replaces, kNoLoop when the bank had none, empty when not
    // known (a note of an older Brumo): tells the old loop from a take recorded since.
    QByteArray oldLoopPrint;
    // The other bank of a pair (its code, "BANK2"), the pair's id, and whether this note is
    // the one that commits the pair. Empty for a write of one bank.
    QString partner = QString();
    QByteArray pairId = QByteArray();
    bool leads = false;

    // The bank is emptied: no staged loop, and the bank has none afterwards. A record or block
    // map without a staged name is removed.
    bool clears() const { return loopPrint == kNoLoop; }
};

// "<size>:<sha1 of the first and last 64 KiB>" of a file; empty when it cannot be read.
QByteArray fingerprint(const QString& path);
// The same of the file open on `fd` (read at explicit offsets; its place is left as it was).
QByteArray fingerprint(int fd);

// The system calls of a note's write, for tests that stop the process between them.
// HistorySynced and HistoryComplete come first: the bank's old content kept in the history
// (HistoryRecorder), synced, then marked complete.
enum class NoteStep { HistorySynced, HistoryComplete, Created, Written, Synced, InPlace };
using NoteHook = std::function<void(NoteStep)>;

// A fresh id for the notes of a pair.
QByteArray newPairId();

// Written through a temporary and synced: a torn note is never read. A forward note is put in
// place only while every file it names is there (for the leading note of a pair, the other
// bank's too): a staged file someone else removed fails the write before anything moved.
// AsNamed writes the note whatever stands there (tests that craft what a hostile or an
// interrupted writer left).
enum class StagedFiles { MustBeThere, AsNamed };
bool writeNote(const QString& bankFolder, const Note& note, QString* why = nullptr, const NoteHook& hook = {},
    StagedFiles staged = StagedFiles::MustBeThere);
bool removeNote(const QString& bankFolder);
// None when there is no note. A note that is not ours, or names files outside the rules, is
// returned as nothing too, but `invalid` is set so the caller can remove it.
std::optional<Note> readNote(const QString& bankFolder, bool* invalid = nullptr);

enum class Outcome {
    NothingToDo,
    RolledForward,
    RolledBack,
    // The note was removed without acting on it, `why` says why: a file it names is not a plain
    // file, a saved copy it needs is gone, or the bank's loop is neither the one the write
    // replaced nor the one it wrote. The bank's files are left as they are.
    Dropped,
    Failed,
    // A leading note whose bank is finished, kept until the pair's following note is gone.
    Held,
};

// Finishes or undoes the commit that `note` describes. The caller holds the bank's lock.
Outcome finish(const QString& bankFolder, const QString& code, Note note, QString* why = nullptr);
// Undoes it (the writer's own path when a rename fails).
Outcome rollBack(const QString& bankFolder, const QString& code, Note note, QString* why = nullptr);

// Whether `name` has the form of one of our temporaries (".LOOPER.WAV.Ab12Cd" and the like).
bool isTemporaryName(const QString& name);

} // namespace BankCommit
