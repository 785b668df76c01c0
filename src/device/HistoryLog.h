#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

// The local history of replaced banks: what a bank held before Brumo changed it, kept on the
// user's own disk, one folder per pedal, one entry per bank change.
//
// Layout, under the history root (BankHistory::defaultRoot(), or any folder a test names):
//   <pedal>/                 one per pedal, named by its id (pedalFolderName())
//     <entry id>/            one per change of one bank; the id sorts by time of the change
//       entry                a few "key=value" lines: when, what operation, which bank, the
//                            group, and the bank's state before and after the change
//       LOOPER.WAV, RECORD, SYS.SYS
//                            the bank's old files, byte for byte; a file the bank did not have
//                            is absent, and so is one the change did not touch (a rename keeps
//                            only the record)
//     .partial-<entry id>/   an entry being written; never read, removed when found later
//
// An entry is complete or not there at all: its files are written into a partial folder, each
// synced, the folder synced, and only then renamed to its id (and the pedal folder synced).
// That rename is the "entry complete" marker; the bank's commit starts after it.
//
// Everything read back is treated as foreign: folder and file names must have our form, the
// entry file and the saved files are opened without following a link, as regular files with a
// single link, within the sizes the pedal's own files can have; a pedal folder holds at most
// kMaxEntries entries that are looked at. Anything else is skipped with a note, never trusted.
//
// Bounds: the kKeepAtLeast newest entries of a pedal are always kept; beyond them the oldest go
// first while the pedal's history is larger than the size the user set. So a single change
// larger than the whole allowance is still kept, and one undo step is never lost to the size.
// Files are the user's own: entries 0600, folders 0700.
namespace HistoryLog {

inline constexpr int kKeepAtLeast = 20;
inline constexpr qint64 kDefaultMaxBytes = 2LL * 1024 * 1024 * 1024;
// The most entries of one pedal that are read; beyond it the oldest are not looked at.
inline constexpr int kMaxEntries = 4096;
inline constexpr qint64 kMaxEntryFileBytes = 8 * 1024;
// A loop file: the longest loop a record's 32-bit length can describe, and its header.
inline constexpr qint64 kMaxLoopBytes = 0xFFFFFFFFLL + 1024 * 1024;

inline const QString kLoopFile = QStringLiteral("LOOPER.WAV");
inline const QString kRecordFile = QStringLiteral("RECORD");
inline const QString kBlockMapFile = QStringLiteral("SYS.SYS");
inline const QString kEntryFile = QStringLiteral("entry");
inline const QString kPartialPrefix = QStringLiteral(".partial-");

// What an entry holds of one of the bank's three files.
enum class Kept {
    Absent, // the bank had no such file before the change
    Saved, // the old file is in the entry
    Untouched, // the change left this file as it was; nothing to put back
};

// What a bank looked like, as far as Undo needs to tell "as Brumo left it" from "changed since":
// the loop's size and modification time, and the record's bytes.
struct BankState {
    qint64 loopBytes = -1; // -1: no loop
    qint64 loopMtimeNs = 0;
    QByteArray recordSha1; // empty: no record
    bool operator==(const BankState&) const = default;
};

enum class Kind {
    Change, // a change the user asked for (an import, a swap, a rename ...)
    Undo, // puts back the group `reverses`
    Redo, // puts back what the undo group `reverses` had replaced
};

struct Entry {
    QString id;
    QString pedal;
    QDateTime time; // UTC
    QString operation; // "import", "swap", "rename", "restore", "copy", "clear", "undo", "redo", ...
    QString bank; // "BANK3"
    QString group; // the entries of one operation share it (a swap's two banks, a restore's banks)
    Kind kind = Kind::Change;
    QString reverses; // the group an undo or a redo reverses
    Kept loop = Kept::Absent;
    Kept record = Kept::Absent;
    Kept blockMap = Kept::Absent;
    qint64 loopBytes = 0; // of the saved loop
    QString loopName; // the track name in the old record; empty without one
    double seconds = 0; // the old loop's length; 0 without one
    BankState before;
    BankState after;
    QString folder; // where the entry lives (filled when read)
    qint64 diskBytes = 0; // the entry's files together (filled when read)

    bool hadLoop() const { return loop == Kept::Saved || (loop == Kept::Untouched && before.loopBytes >= 0); }
    QString filePath(const QString& name) const { return folder + QLatin1Char('/') + name; }
};

// The folder name for a pedal id: the id's letters and digits (and "-", "_", ".") as they are,
// anything else as "_"; never empty, never "." or "..".
QString pedalFolderName(const QString& pedalId);
QString pedalFolder(const QString& root, const QString& pedalId);

// A fresh entry id: sorts after every id made before it in this process, and by time across
// processes ("20261218T043512123-0001-a1b2").
QString newEntryId();
QString newGroupId();
bool isEntryId(const QString& name);

// The pedal's complete entries, oldest first. `notes` gets one line for every entry skipped
// (damaged, foreign, too large, a link, ...). Partial folders are not listed.
std::vector<Entry> list(const QString& root, const QString& pedalId, QStringList* notes = nullptr);
// Every pedal id that has a folder under `root` (as the folder names it).
QStringList pedals(const QString& root);

// The entry file's text, and its parse; none when it is not ours.
QByteArray serialise(const Entry& entry);
std::optional<Entry> parse(const QByteArray& text, QString* why = nullptr);

// Bytes free for the history at `path`; negative: unknown. Tests replace it.
using FreeSpaceQuery = std::function<qint64(const QString& path)>;

// The bank's state as it is now.
BankState stateOf(const QString& bankFolder, const QString& code);

// The points of an entry's write, for tests that stop the process there: every file of the
// entry synced in its partial folder; the entry renamed into place (complete).
enum class Step { FilesSynced, Complete };
using StepHook = std::function<void(Step)>;

// Writes one entry: `entry`'s text and, for each file it marks Saved, the bank's current file
// (read through VolumeFile, the loop in large blocks), into a partial folder; syncs; renames it
// to its id. `bankFolder`/`code` name the bank the files come from. On failure nothing is left
// and `why` says why in the user's words ("the history disk is full").
bool write(const QString& root, Entry& entry, const QString& bankFolder, const QString& code, QString* why,
    const FreeSpaceQuery& freeSpace = {}, const StepHook& hook = {});

// Removes an entry (a change that did not happen).
void remove(const Entry& entry);

// Drops the oldest entries of the pedal beyond kKeepAtLeast while the pedal's history is larger
// than `maxBytes`; removes partial folders that no writer holds.
void prune(const QString& root, const QString& pedalId, qint64 maxBytes);

} // namespace HistoryLog
