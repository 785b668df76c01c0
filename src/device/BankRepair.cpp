#include "BankRepair.h"

#include "BankCommit.h"
#include "BankFolder.h"
#include "BankLock.h"
#include "formats/VolumeLayout.h"
#include "platform/Logging.h"

#include <QDir>
#include <QFile>

namespace BankRepair {

namespace {

    // Our hidden leftovers in a bank folder: the note and the temporaries.
    QStringList leftovers(const QString& bankFolder)
    {
        QStringList found;
        const QStringList hidden
            = QDir(bankFolder).entryList({ QStringLiteral(".*") }, QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : hidden) {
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
    if (const auto note = BankCommit::readNote(bankFolder, &invalid)) {
        if (BankCommit::finish(bankFolder, code, *note, why) == BankCommit::Outcome::Failed) {
            qCWarning(lcDevice) << "cannot finish the interrupted write of" << bankFolder << (why ? *why : QString());
            return false;
        }
    } else if (invalid) {
        qCWarning(lcDevice) << "ignoring a damaged commit note in" << bankFolder;
        BankCommit::removeNote(bankFolder);
    }
    for (const QString& name : leftovers(bankFolder)) {
        qCDebug(lcDevice) << "removing leftover" << name << "in" << bankFolder;
        QFile::remove(bankFolder + QLatin1Char('/') + name);
    }
    return true;
}

void repairVolume(const QString& volumeRoot, const QString& heldCode)
{
    for (const QString& code : VolumeLayout::bankCodes()) {
        if (code == heldCode)
            continue;
        const QString folder = VolumeLayout::bankFolderPath(volumeRoot, code);
        if (leftovers(folder).isEmpty() || !BankFolder::isReal(folder))
            continue;
        BankLock lock(volumeRoot, code);
        if (!lock.tryAcquire()) {
            qCDebug(lcDevice) << code << "is being written; its temporaries stay";
            continue;
        }
        repairBank(folder, code);
    }
}

} // namespace BankRepair
