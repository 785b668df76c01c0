// The backup of every bank into one archive (BackupArchive), read under each bank's shared lock.
#include "BackupArchive.h"
#include "BankLibrary.h"
#include "BlockHasher.h"
#include "LibraryWork.h"
#include "device/BankFolder.h"
#include "device/BankLock.h"
#include "device/BankRepair.h"
#include "formats/VolumeLayout.h"
#include "platform/LocalPath.h"
#include "platform/Logging.h"
#include "platform/SafeFile.h"
#include "platform/VolumeFile.h"

#include <QFile>
#include <QFileInfo>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace BankLibrary {

using namespace work;

namespace {

    QString bankFileName(const QString& code, int which)
    {
        switch (which) {
        case 0:
            return code + QStringLiteral(".INF");
        case 1:
            return VolumeLayout::kBlockMapFileName;
        default:
            return VolumeLayout::kLoopFileName;
        }
    }

    // The code of the bank folder that holds `path` (its folder followed, its last name not),
    // told by device and inode so that no spelling of the path hides it.
    std::optional<QString> bankFolderHolding(const QString& volumeRoot, const QString& path)
    {
        struct stat at { };
        if (::stat(LocalPath::encode(QFileInfo(path).path()).constData(), &at) != 0)
            return std::nullopt;
        for (const QString& code : VolumeLayout::bankCodes()) {
            struct stat bank { };
            if (::stat(LocalPath::encode(VolumeLayout::bankFolderPath(volumeRoot, code)).constData(), &bank) == 0
                && bank.st_dev == at.st_dev && bank.st_ino == at.st_ino)
                return code;
        }
        return std::nullopt;
    }

    // A pedal pulled out mid-backup: its files stop being there or stop being readable, and a
    // backup missing them would empty those banks when restored. Nothing of it is kept.
    bool pedalGone(const QString& volumeRoot)
    {
        return LocalPath::kind(volumeRoot) != LocalPath::Kind::Folder;
    }

    Result disconnected()
    {
        return failed(
            Failure::ReadFailed, QStringLiteral("The pedal was disconnected during the backup; nothing was written."));
    }

} // namespace

Result backup(const QString& volumeRoot, const QString& archive, const Options& options)
{
    if (LocalPath::kind(volumeRoot) != LocalPath::Kind::Folder)
        return unreadablePedal(volumeRoot);
    // What an interrupted write left is settled first, as every scan does: a backup holds the
    // banks as the pedal will read them.
    BankRepair::repairVolume(volumeRoot);

    QStringList banks;
    for (const QString& code : VolumeLayout::bankCodes()) {
        if (BankFolder::inspect(VolumeLayout::bankFolderPath(volumeRoot, code)) == BankFolder::Kind::Real)
            banks.append(code);
    }
    // Every bank is held (the lock's shared form, in bank order as every holder takes them) for
    // the whole backup: a swap beside it waits, so no loop is read before and after it moved.
    // A pedal this user may not write to (mounted read-only, another user's) has no writer of
    // ours to wait for, and is read without the locks, as the scan does.
    std::vector<std::unique_ptr<BankLock>> held;
    for (const QString& code : banks) {
        auto lock = std::make_unique<BankLock>(volumeRoot, code);
        BankLock::Error locked;
        if (lock->acquireShared(BankLock::defaultTimeoutMs(), &locked))
            held.push_back(std::move(lock));
        else if (locked.code != BankLock::Failure::ReadOnly && locked.code != BankLock::Failure::NotPermitted)
            return failed(failureOf(locked.code), locked.text);
    }
    qint64 total = 0;
    for (const QString& code : banks) {
        const QString folder = VolumeLayout::bankFolderPath(volumeRoot, code);
        for (int which = 0; which < 3; ++which) {
            qint64 size = 0;
            if (LocalPath::kind(folder + QLatin1Char('/') + bankFileName(code, which), &size) == LocalPath::Kind::File)
                total += size;
        }
    }

    QString why;
    const QString given = LocalPath::absolute(archive);
    const std::optional<QString> target = SafeFile::replaceableTarget(given, &why);
    if (!target)
        return failed(Failure::WriteFailed, why);
    // The archive is renamed over its target: among the banks it would replace one of the
    // files it backs up. Both the folder named and the one a link there leads to count.
    for (const QString& path : { given, *target }) {
        if (const std::optional<QString> bank = bankFolderHolding(volumeRoot, path))
            return failed(Failure::WriteFailed,
                QStringLiteral("%1 is in %2 of the pedal: a backup cannot be kept among the banks it backs up")
                    .arg(archive, *bank));
    }
    SafeFile::StagedFile staged(*target);
    BackupArchive::Writer writer;
    if (!staged.create(&why))
        return failed(Failure::WriteFailed, QStringLiteral("cannot write %1: %2").arg(archive, why));
    if (!writer.open(staged.tempPath(), archive.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive), &why))
        return failed(Failure::WriteFailed, why);

    BackupArchive::Manifest manifest;
    manifest.banks = banks;
    qint64 done = 0;
    // Each file's digest comes from the hashing thread, in the order the files were read.
    BlockHasher hasher;
    for (const QString& code : banks) {
        const QString folder = VolumeLayout::bankFolderPath(volumeRoot, code);
        for (int which = 0; which < 3; ++which) {
            const QString name = bankFileName(code, which);
            const QString path = folder + QLatin1Char('/') + name;
            const QString inArchive = code + QLatin1Char('/') + name;
            const QString words = bankFileWords(code, name);
            QFile in;
            VolumeFile::State state = VolumeFile::State::Missing;
            int error = 0;
            if (!VolumeFile::openFile(in, path, QIODevice::ReadOnly, &why, &state, &error)) {
                if (pedalGone(volumeRoot))
                    return disconnected();
                if (state == VolumeFile::State::Missing)
                    continue;
                if (state == VolumeFile::State::Refused && error == 0) {
                    // A link or a FIFO is nothing the pedal made: it is not backed up.
                    qCWarning(lcDevice).noquote() << "not backing up" << why;
                    continue;
                }
                // A file of the pedal that is there but cannot be read: a backup without it
                // would empty the bank when it is restored.
                return failed(Failure::ReadFailed,
                    QStringLiteral("cannot read %1: %2").arg(words, error != 0 ? errorWords(error) : why));
            }
            const qint64 size = in.size();
            if (size > BackupArchive::maxBytes({ code, name }))
                return failed(Failure::ReadFailed, QStringLiteral("%1 is larger than it can be").arg(words));
            if (!writer.beginFile(inArchive, size, &why))
                return failed(Failure::WriteFailed, why);
            qint64 copied = 0;
            for (;;) {
                BlockHasher::Block block = hasher.take();
                const qint64 n = in.read(block.samples.data(), std::min<qint64>(kBlock, size - copied));
                if (n < 0 && pedalGone(volumeRoot))
                    return disconnected();
                if (n < 0)
                    return failed(
                        Failure::ReadFailed, QStringLiteral("cannot read %1: %2").arg(words, in.errorString()));
                if (n == 0) {
                    hasher.giveBack(std::move(block));
                    break;
                }
                if (!writer.write(block.samples.data(), n, &why))
                    return failed(Failure::WriteFailed, why);
                hasher.hash(std::move(block), static_cast<size_t>(n));
                copied += n;
                done += n;
                if (!keepGoing(options.progress,
                        total > 0 ? 0.99 * static_cast<double>(done) / static_cast<double>(total) : 0.0))
                    return Result { Failure::Stopped, kStopped };
                if (copied == size)
                    break;
            }
            if (copied != size && pedalGone(volumeRoot))
                return disconnected();
            if (copied != size)
                return failed(Failure::ReadFailed, QStringLiteral("%1 changed size while it was read").arg(words));
            hasher.endFile();
            manifest.files.append(BackupArchive::File { inArchive, size, {} });
        }
    }
    const std::optional<QList<QByteArray>> digests = hasher.finish();
    if (!digests || digests->size() != manifest.files.size())
        return failed(Failure::ReadFailed, QStringLiteral("no SHA-256 from libcrypto"));
    for (qsizetype i = 0; i < manifest.files.size(); ++i)
        manifest.files[i].sha256 = digests->at(i);
    // Files read from open descriptors can outlive the volume they were on: the pedal must still
    // be there once all was read.
    if (pedalGone(volumeRoot))
        return disconnected();
    const QByteArray text = BackupArchive::format(manifest);
    if (!writer.beginFile(BackupArchive::kManifestName, text.size(), &why)
        || !writer.write(text.constData(), text.size(), &why) || !writer.close(&why))
        return failed(Failure::WriteFailed, why);
    if (!staged.sync(&why) || !staged.commit(&why))
        return failed(Failure::WriteFailed, QStringLiteral("cannot write %1: %2").arg(archive, why));
    keepGoing(options.progress, 1.0);
    return {};
}

} // namespace BankLibrary
