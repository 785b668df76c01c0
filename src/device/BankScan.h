#pragma once

#include "BrumoModel.h"

#include <QString>
#include <optional>
#include <vector>

// Reading the pedal's banks from its volume: one bank model per root entry named exactly
// BANK0 .. BANK10, with its track record and, when it holds LOOPER.WAV, the loop's duration.
// Only the small record files and the audio headers are read.
namespace BankScan {

// First settles what interrupted writes left behind (BankRepair::repairVolume). A bank whose
// interrupted write cannot be settled now is listed empty and marked BrumoModel::unfinished.
// None when the root cannot be listed (not mounted yet, no volume). Otherwise the banks in
// bank-number order; an empty list when the volume holds no bank folder. A bank whose files
// are missing or unreadable, and an entry that is not a real folder on the volume (see
// BankFolder), is listed with an all-zero record and no loop entry.
// Each bank is read under its lock's shared form (BankLock::acquireShared), waiting up to
// `writerWaitMs` (negative: BankLock's default) for a writer to finish; a bank whose writer
// keeps it longer is read all the same, and the log says so.
std::optional<std::vector<BrumoModel>> scanVolume(const QString& volumeRoot, int writerWaitMs = -1);

// One bank folder: what scanVolume builds for each bank code it finds.
BrumoModel readBank(const QString& volumeRoot, const QString& code);

} // namespace BankScan
