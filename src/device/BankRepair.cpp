/*
 * Brings bank folders back to order by following a commit note through BankCommit and then
 * deleting hidden temporaries. repairBank does this for one bank and relies on its caller for the
 * lock, while repairVolume takes the lock of a bank with leftovers itself, without waiting.
 * settleForWrite combines the two for a writer that already holds one bank. Staging folders of
 * stopped restores are swept before the banks. Nothing is remembered between calls except what
 * lies on disk, so a failed step can be tried again on a later visit.
 */
#include "BankRepair.h"

#include "BankCommit.h"
#include "BankFolder.h"
#include "BankLock.h"
#include "formats/VolumeLayout.h"
#include "platform/LocalPath.h"
#include "platform/Logging.h"

#include <QRegularExpression>
#include <sys/stat.h>
#include <unistd.h>

namespace BankRepair {

namespace {

    // Our hidden leftovers in a bank folder: the note and the temporaries.
    QStringList leftovers(const QString& bankFolder)
    {
        // The list serves twice: repairBank deletes from it, and repairVolume uses it to tell
        // whether a bank needs work at all.
        QStringList found;
        const QStringList names = LocalPath::entries(bankFolder, LocalPath::Entries::NonFolders);
        for (const QString& name : names) {
            if (!name.startsWith(QLatin1Char('.')))
                continue;
            if (name == BankCommit::kNoteName || BankCommit::isTemporaryName(name)
                || name.startsWith(QStringLiteral(".") + BankCommit::kNoteName + QLatin1Char('.')))
                found.append(name);
        }
        return found;
    }

} // namespace

bool repairBank(const QString& bankFolder, const QString& code, QString* why)
{
    if (!BankFolder::isReal(bankFolder))
        return true;
    bool invalid = false;
    bool held = false;
    if (const auto note = BankCommit::readNote(bankFolder, &invalid)) {
        const BankCommit::Outcome outcome = BankCommit::finish(bankFolder, code, *note, why);
        // Failure has to return before the sweep below, which would delete the temporaries that
        // the next attempt needs.
        if (outcome == BankCommit::Outcome::Failed) {
            qCWarning(lcDevice) << "cannot finish the interrupted write of" << bankFolder << (why ? *why : QString());
            return false;
        }
        // Held counts as success, but the note must outlive the sweep because the other bank of
        // the pair is not finished.
        held = outcome == BankCommit::Outcome::Held;
    } else if (invalid) {
        qCWarning(lcDevice) << "ignoring a damaged commit note in" << bankFolder;
        BankCommit::removeNote(bankFolder);
    }
    for (const QString& name : leftovers(bankFolder)) {
        if (held && name == BankCommit::kNoteName)
            continue;
        qCDebug(lcDevice) << "removing leftover" << name << "in" << bankFolder;
        LocalPath::remove(bankFolder + QLatin1Char('/') + name);
    }
    return true;
}

QStringList repairVolume(const QString& volumeRoot, const QString& heldCode)
{
    sweepStaging(volumeRoot);
    QStringList unfinished;
    // Two rounds: a bank of a pair that was finished first keeps its note until the other is
    // finished too, and the second round lets it go.
    for (int round = 0; round < 2; ++round) {
        // Only the last round's failures are reported. A bank skipped because its lock is taken is
        // not among them.
        unfinished.clear();
        bool anyLeft = false;
        for (const QString& code : VolumeLayout::bankCodes()) {
            if (code == heldCode)
                continue;
            const QString folder = VolumeLayout::bankFolderPath(volumeRoot, code);
            // This look happens without the lock, so repairBank reads the folder again once the
            // lock is held.
            if (leftovers(folder).isEmpty() || !BankFolder::isReal(folder))
                continue;
            BankLock lock(volumeRoot, code);
            if (!lock.tryAcquire()) {
                qCDebug(lcDevice) << code << "is being written; its temporaries stay";
                continue;
            }
            if (!repairBank(folder, code))
                unfinished.append(code);
            else if (!leftovers(folder).isEmpty())
                anyLeft = true;
        }
        if (!anyLeft)
            break;
    }
    return unfinished;
}

bool settleForWrite(const QString& volumeRoot, const QString& bankFolder, const QString& code, QString* why)
{
    if (!repairBank(bankFolder, code, why))
        return false;
    if (!BankCommit::readNote(bankFolder))
        return true;
    // Passing the code skips the bank whose lock the caller already holds.
    repairVolume(volumeRoot, code);
    if (!repairBank(bankFolder, code, why))
        return false;
    if (BankCommit::readNote(bankFolder)) {
        if (why)
            *why = QStringLiteral("it was changed together with another bank that is not finished yet");
        return false;
    }
    return true;
}

void sweepStaging(const QString& volumeRoot)
{
    const QStringList names = LocalPath::entries(volumeRoot, LocalPath::Entries::Folders);
    for (const QString& name : names) {
        if (!isStagingName(name))
            continue;
        const QString folder = volumeRoot + QLatin1Char('/') + name;
        struct stat st { };
        // lstat looks at the entry itself, so a link with a staging name is not taken for a
        // folder.
        if (::lstat(LocalPath::encode(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // A live restore holds its folder's lock for as long as it runs.
        BankLock lock(BankLock::OnFile { folder + QLatin1Char('/') + kStagingLock, QStringLiteral("a restore") });
        if (!lock.tryAcquire())
            continue;
        // Only the plain files directly inside: a link is removed as a link, never followed.
        const QStringList files = LocalPath::entries(folder, LocalPath::Entries::NonFolders);
        for (const QString& file : files) {
            // The lock file stays until the other files are gone, so the folder remains visibly
            // held during the sweep.
            if (file != kStagingLock)
                ::unlink(LocalPath::encode(folder + QLatin1Char('/') + file).constData());
        }
        lock.release();
        ::unlink(LocalPath::encode(folder + QLatin1Char('/') + kStagingLock).constData());
        if (LocalPath::removeFolder(folder))
            qCInfo(lcDevice) << "removed what an interrupted restore left in" << folder;
    }
}

bool isStagingName(const QString& name)
{
    // Exactly six letters or digits must follow the prefix: ".brumo-restore.a1B2c3" matches,
    // ".brumo-restore.a1B2c" does not. The prefix is spelled out here, so it must change together
    // with kStagingPrefix.
    static const QRegularExpression pattern(QStringLiteral("^\\.brumo-restore\\.[A-Za-z0-9]{6}$"));
    return pattern.match(name).hasMatch();
}

} // namespace BankRepair
