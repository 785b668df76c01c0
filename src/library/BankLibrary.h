#pragma once

#include "device/BankWork.h"
#include "device/BankWriter.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// Work on whole banks beyond one import: a backup of the pedal into one archive file, its
// restore, the swap and copy of banks, and an import of several files at once. No dialogs:
// the window's flows and brumoctl both call these, on a thread of their own.
//
// Every change to a bank goes through the same staged, synced, locked and recoverable write as
// an import (BankWriter, BankLock, BankCommit): whatever stops the work (an error, a stop, a
// pulled pedal), each bank is left as it was or as it was meant to become, and the next
// operation, scan or write settles the leftovers.
//
// Banks are named by their codes ("BANK3"), as the bank table and `brumoctl list` show them;
// `volumeRoot` is the pedal's mounted volume (the parent of every bank folder).
namespace BankLibrary {

// Why an operation failed (BankWork's kinds, which the import and export share): NoSuchBank,
// NoLoop (copy), BadArchive (restore), ReadFailed, NotAudio and TooLarge (import), BankBusy,
// NoSpace, WriteFailed, Stopped.
using Failure = BankWork::Failure;

struct Result {
    Result() = default;
    Result(Failure f, QString why = {})
        : failure(f)
        , cause(std::move(why))
    {
    }
    Failure failure = Failure::None;
    // One line for a person: what went wrong, naming the file or bank it concerns.
    QString cause;
    // A restore, however it ended: the banks that hold the backup's content now, and those of
    // the chosen ones that still hold their old content.
    QStringList restored;
    QStringList kept;
    bool ok() const { return failure == Failure::None; }
};

// What a person is told when an operation fails, before its cause.
inline const QString kBackupFailedMessage = QStringLiteral("Failed to back up your device. Please try again.");
inline const QString kRestoreFailedMessage = QStringLiteral("Failed to restore your device. Please try again.");
inline const QString kSwapFailedMessage = QStringLiteral("Failed to swap the banks. Please try again.");
inline const QString kCopyFailedMessage = QStringLiteral("Failed to copy the bank. Please try again.");
inline const QString kClearFailedMessage = QStringLiteral("Failed to clear the bank. Please try again.");

// Fraction done, 0..1; answering false stops the work (Failure::Stopped), as
// TransferCore::Progress. Called on the thread that runs the work.
using Progress = std::function<bool(double)>;

struct Options {
    Progress progress;
    BankWriter::StepHook writerHook; // tests: called at every step of every bank write
    BankWriter::FreeSpaceQuery freeSpace; // tests; empty: the volume's own answer
    // Batch import: the loudness each loop is brought to (TransferCore::ImportOptions).
    std::optional<double> normalizeLufs;
};

// Every bank of the pedal (its LOOPER.WAV, record and SYS.SYS) into one archive at `archive`:
// a zip when the name ends in ".zip", a tar otherwise, with a manifest of every file's size and
// SHA-256. The pedal is only read, every bank under its lock's shared form for the whole backup
// (without the locks on a pedal this user cannot write to). A file of a bank that is there but
// cannot be read fails the backup; links and FIFOs are left out. An existing file at `archive`
// is replaced only once the new archive is complete; a target inside a bank folder is refused.
Result backup(const QString& volumeRoot, const QString& archive, const Options& options = {});

// Checks every file of the archive against its manifest, then replaces the banks `banks`
// (codes, a repeated one taken once; empty: every bank in the backup) with the backup's. Nothing
// on the pedal changes before the whole archive has passed; from then on every target is held
// under its lock until the last is written. Each record gets the `pos` of the bank it lands in.
// A stop asked for once the banks change is taken between two banks: those written hold the
// backup's content, the rest their own (Result::restored and kept say which).
// A bank the pedal has no folder for (a freshly formatted pedal) gets one, as the pedal lays
// its banks out.
Result restore(
    const QString& volumeRoot, const QString& archive, const QStringList& banks = {}, const Options& options = {});

// One bank of a backup as a person choosing what to restore sees it.
struct BackupBank {
    QString code; // "BANK3"
    bool hasLoop = false;
    QString name; // the track's name in its record; empty without one
    // The loop's length by its WAVE header; none when the header does not tell it.
    std::optional<double> seconds;
};
struct BackupContents {
    QList<BackupBank> banks; // every bank the backup holds, in bank order, with a loop or without
    qint64 bytesRead = 0; // of the archive file: headers, records and the loops' first bytes
};

// What a backup holds, read from the archive's headers, its manifest, its records and the
// first bytes of each loop; the loops themselves are seeked over, so listing a backup of
// 21-minute loops costs what listing an empty one does. The names are checked as a restore
// checks them; the contents are not (the restore checks every byte before it writes).
Result listBackup(const QString& archive, BackupContents* contents);

// What a bank of the pedal holds now, beside the backup's bank in the restore list.
struct BankNow {
    bool hasLoop = false;
    QString name;
};
// One line of the restore list: "BANK3: Bridge140 (0:06) ← replaces Arpeggio",
// "BANK5: empty in the backup ← BANK5 is empty now".
QString restoreLine(const BackupBank& bank, const BankNow& now);

// What a person is told of a restore that was stopped (`r`, as restore() returned it): which
// banks hold the backup's loops now and which still hold their own.
QString restoreStoppedText(const Result& r);

// Exchanges the loops, records (each with the `pos` of its new bank) and block maps of two
// banks. Should the work stop anywhere, each bank holds its old content or its new one.
Result swap(const QString& volumeRoot, const QString& bankA, const QString& bankB, const Options& options = {});

// Copies the loop, record (with the target's `pos`) and block map of `from` onto `to`.
Result copy(const QString& volumeRoot, const QString& from, const QString& to, const Options& options = {});

// Empties `bank` as the pedal's own empty bank is: its folder stays, with no loop, no record and
// no block map, through one noted write (BankCommit), the loop removed last. Stopped anywhere
// (a kill, a pulled pedal), the bank holds its loop, record and block map as they were, or
// nothing; the next scan or write settles which. `changed`, when given, says whether the bank
// held any of the three before; clearing an empty bank succeeds and changes nothing. No
// progress is told: the clear is a few renames and removals, over before a bar could move.
Result clear(const QString& volumeRoot, const QString& bank, const Options& options = {}, bool* changed = nullptr);

// One file of an import batch that did not go in.
struct FileFailure {
    QString file;
    QString bank; // the bank it was meant for; empty when no bank was left
    Result result;
};

struct BatchResult {
    // Files imported, in order, with the bank each went to.
    QStringList imported;
    QStringList importedBanks;
    // For each file imported, what its normalising reached ("Normalised to −14 LUFS."); empty
    // without normalising.
    QStringList importedNotes;
    QList<FileFailure> failures;
    // Stopped by the caller: the files after the one that stopped were not tried.
    bool stopped = false;
    bool ok() const { return failures.isEmpty() && !stopped; }
    // One line per failure for a person ("song.mp3: ... "); empty when all went in.
    QString cause() const;
};

// Imports `files` into consecutive banks in table order, the first into `firstBank`, each with
// the import's own rules (TransferCore::importFile). A file that fails is reported and the
// others go on; a file beyond the last bank fails as having no bank left. One progress for
// the whole batch.
BatchResult importBatch(
    const QString& volumeRoot, const QString& firstBank, const QStringList& files, const Options& options = {});

} // namespace BankLibrary
