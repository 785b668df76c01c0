#pragma once

#include <QString>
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
};
inline const QByteArray kNoLoop = "-";

// "<size>:<sha1 of the first and last 64 KiB>" of a file; empty when it cannot be read.
QByteArray fingerprint(const QString& path);

// Written through a temporary and synced: a torn note is never read.
bool writeNote(const QString& bankFolder, const Note& note, QString* why = nullptr);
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
};

// Finishes or undoes the commit that `note` describes. The caller holds the bank's lock.
Outcome finish(const QString& bankFolder, const QString& code, Note note, QString* why = nullptr);
// Undoes it (the writer's own path when a rename fails).
Outcome rollBack(const QString& bankFolder, const QString& code, Note note, QString* why = nullptr);

// Whether `name` has the form of one of our temporaries (".LOOPER.WAV.Ab12Cd" and the like).
bool isTemporaryName(const QString& name);

} // namespace BankCommit
