// Clearing a bank: the pedal's own empty bank is a bank folder with nothing in it (no loop, no
// record, no block map), as the demo pedal lays out its unused banks and as a restore leaves a
// bank the backup holds empty. Clearing leaves exactly that, through the same emptying as the
// restore's (clearBank): the files staged and noted, then removed, the loop last, so a stop at
// any point leaves the bank as it was or empty, never a name beside no loop.
#include "BankLibrary.h"
#include "LibraryWork.h"
#include "device/BankFolder.h"
#include "formats/VolumeLayout.h"
#include "platform/VolumeFile.h"

namespace BankLibrary {

using namespace work;

Result clear(const QString& volumeRoot, const QString& bank, const Options& options, bool* changed)
{
    if (changed)
        *changed = false;
    const std::optional<QStringList> table = tableCodes(volumeRoot);
    if (!table)
        return unreadablePedal(volumeRoot);
    if (Result r = unknownBanks({ bank }, *table); !r.ok())
        return r;
    sweepStaging(volumeRoot);
    const QString folder = VolumeLayout::bankFolderPath(volumeRoot, bank);
    // Read before the clear, for the caller's words only: the clear itself decides under the
    // bank's lock what there is to remove.
    bool held = false;
    if (BankFolder::inspect(folder) == BankFolder::Kind::Real) {
        for (const QString& path : { VolumeLayout::recordPath(folder, bank), VolumeLayout::blockMapPath(folder),
                 VolumeLayout::loopPath(folder) })
            held = held || VolumeFile::inspect(path) != VolumeFile::State::Missing;
    }
    Result r = clearBank(volumeRoot, bank, std::nullopt, std::nullopt, options.writerHook);
    if (r.ok() && changed)
        *changed = held;
    return r;
}

} // namespace BankLibrary
