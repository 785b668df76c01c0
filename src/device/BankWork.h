#pragma once

#include "BankLock.h"
#include "BankWriter.h"

// Why work on the pedal's banks did not happen: one vocabulary for every core that reads or
// writes banks (the import and export of transfer/, the backup, restore, swap, copy and batch
// import of library/). The window and brumoctl choose their words and exit codes by these
// codes, never by the cause's text. The bank writer's and the lock's finer codes (which the
// logs and the writer's tests need) become these kinds here and nowhere else, so an import and
// a restore that meet the same refusal report it alike.
namespace BankWork {

enum class Failure {
    None,
    // What the work was given.
    NoSuchBank, // a code that is not a bank of this pedal, or not in the backup
    NoLoop, // the bank holds no loop (export, copy)
    NotARegularFile, // the source is a folder, a device, a FIFO; or the export's target is one; or the
                     // bank folder or loop exported is not a plain file of the volume (a link, a FIFO)
    NotAudio, // import: no decoder reads it, or not audio that can be converted
    TooLarge, // import: longer than the pedal's 21 minutes
    BadArchive, // restore: the archive is damaged, truncated, foreign or breaks the rules
    ReadFailed, // the source, the loop, the archive or a bank cannot be read: permission, I/O
    // The bank write (BankWriter, BankLock) and the work around it.
    BankBusy, // another writer holds a bank's lock
    NoSpace, // the volume (or the archive's disk) has no room
    WriteFailed, // the pedal or a target could not be written (read-only, gone, I/O error)
    Stopped, // the caller asked to stop; nothing is left half done
};

// The kind of a refused or failed bank write: a held lock is busy, a full volume has no space,
// everything else (read-only, gone, foreign, unfinished, I/O) failed to write.
Failure failureOf(BankWriter::Failure writer);
// The same for a lock that was not taken.
Failure failureOf(BankLock::Failure lock);

} // namespace BankWork
