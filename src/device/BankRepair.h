#pragma once

#include <QString>
#include <QStringList>

// Puts the banks of a volume back in order after a writer that did not finish: a commit note
// is followed (BankCommit), and the temporaries an interrupted write left behind are removed,
// whatever their age: they are recognisable by name, and a bank whose lock nobody holds has no
// writer that could still want them. A bank whose lock is held by a live writer is left alone.
//
// Run at every connection and scan, and by every writer before it checks the free space (the
// leftovers would otherwise count as used space and refuse the very import that clears them).
namespace BankRepair {

// Every bank folder of the volume except `heldCode` (whose lock the caller holds and which it
// repairs itself with repairBank). Cheap when there is nothing to do: only the bank folders
// are listed; a lock is taken only for a bank that needs work. Also sweeps the staging folders
// of restores that are no longer running (sweepStaging).
// The codes of the banks whose interrupted write could not be settled this time: they hold a
// record of one write beside files of another until a later visit finishes them.
QStringList repairVolume(const QString& volumeRoot, const QString& heldCode = QString());

// A restore reads its archive into a hidden staging folder in the volume root and holds that
// folder's lock while it runs. Removes every such folder whose lock nobody holds: what a
// stopped restore left, up to a whole backup's size.
inline const QString kStagingPrefix = QStringLiteral(".brumo-restore.");
inline const QString kStagingLock = QStringLiteral(".lock");
bool isStagingName(const QString& name);
void sweepStaging(const QString& volumeRoot);

// One bank; the caller holds its lock. False when a commit note could not be followed (the
// bank then keeps its note, temporaries and saved copies for the next attempt).
bool repairBank(const QString& bankFolder, const QString& code, QString* why = nullptr);

// repairBank() for a writer about to write the bank: a bank of a pair whose other bank is not
// finished keeps its note (BankCommit), and a new write's note must not replace it. The other
// banks are settled too (repairVolume) and the bank once more; false while a note remains.
bool settleForWrite(const QString& volumeRoot, const QString& bankFolder, const QString& code, QString* why = nullptr);

} // namespace BankRepair
