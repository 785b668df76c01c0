#include "BankWorkInProgress.h"

#include "BankLock.h"
#include "formats/VolumeLayout.h"

QString bankWorkInProgress(const QString& volumeRoot)
{
    for (const QString& code : VolumeLayout::bankCodes()) {
        BankLock lock(volumeRoot, code);
        BankLock::Error why;
        // Only a holder counts: a read-only volume or one we may not lock has no writer of ours
        // on it either.
        if (!lock.acquire(0, &why) && why.code == BankLock::Failure::Busy)
            return why.text;
    }
    return {};
}
