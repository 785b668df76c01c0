// The backup of every bank into one archive (BackupArchive), read under each bank's shared lock.
#include "BackupArchive.h"
#include "BankLibrary.h"
#include "BlockHasher.h"
#include "LibraryWork.h"
#include "device/BankFolder.h"
#include "device/BankRepair.h"
#include "formats/VolumeLayout.h"
#include "platform/LocalPath.h"
#include "platform/Logging.h"
#include "platform/SafeFile.h"
#include "platform/VolumeFile.h"

#include <QFile>
#include <QFileInfo>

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

} // namespace

Result backup(const QString& volumeRoot, const QString& archive, const Options& options)
{
    if (!QFileInfo(volumeRoot).isDir())
        return unreadablePedal(volumeRoot);
    // What an interrupted write left is settled first, as every scan does: a backup holds the
    // banks as the pedal will read them.
    BankRepair::repairVolume(volumeRoot);

    QStringList banks;
    qint64 total = 0;
    for (const QString& code : VolumeLayout::bankCodes()) {
        const QString folder = VolumeLayout::bankFolderPath(volumeRoot, code);
        if (BankFolder::inspect(folder) != BankFolder::Kind::Real)
            continue;
        banks.append(code);
        for (int which = 0; which < 3; ++which)
            total += std::max<qint64>(0, QFileInfo(folder + QLatin1Char('/') + bankFileName(code, which)).size());
    }

    QString why;
    const std::optional<QString> target = SafeFile::replaceableTarget(LocalPath::absolute(archive), &why);
    if (!target)
        return failed(Failure::WriteFailed, why);
    SafeFile::StagedFile staged(*target);
    BackupArchive::Writer writer;
    if (!staged.create(&why)
        || !writer.open(staged.tempPath(), archive.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive), &why))
        return failed(Failure::WriteFailed, why);

    BackupArchive::Manifest manifest;
    manifest.banks = banks;
    qint64 done = 0;
    // Each file's digest comes from the hashing thread, in the order the files were read.
    BlockHasher hasher;
    for (const QString& code : banks) {
        const QString folder = VolumeLayout::bankFolderPath(volumeRoot, code);
        // Read under the lock's shared form: no write of ours is half done in what we read.
        BankLock lock(volumeRoot, code);
        BankLock::Error locked;
        if (!lock.acquireShared(BankLock::defaultTimeoutMs(), &locked))
            return failed(failureOf(locked.code), locked.text);
        for (int which = 0; which < 3; ++which) {
            const QString name = bankFileName(code, which);
            const QString path = folder + QLatin1Char('/') + name;
            const QString inArchive = code + QLatin1Char('/') + name;
            QFile in;
            VolumeFile::State state = VolumeFile::State::Missing;
            if (!VolumeFile::openFile(in, path, QIODevice::ReadOnly, &why, &state)) {
                if (state == VolumeFile::State::Missing)
                    continue;
                if (state == VolumeFile::State::Refused) {
                    // A link or a FIFO is nothing the pedal made: it is not backed up.
                    qCWarning(lcDevice).noquote() << "not backing up" << why;
                    continue;
                }
                return failed(Failure::ReadFailed, why);
            }
            const qint64 size = in.size();
            if (size > BackupArchive::maxBytes({ code, name }))
                return failed(
                    Failure::ReadFailed, QStringLiteral("%1 is larger than a bank's %2 can be").arg(path, name));
            if (!writer.beginFile(inArchive, size, &why))
                return failed(Failure::WriteFailed, why);
            qint64 copied = 0;
            for (;;) {
                BlockHasher::Block block = hasher.take();
                const qint64 n = in.read(block.samples.data(), std::min<qint64>(kBlock, size - copied));
                if (n < 0)
                    return failed(
                        Failure::ReadFailed, QStringLiteral("cannot read %1: %2").arg(path, in.errorString()));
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
            if (copied != size)
                return failed(Failure::ReadFailed, QStringLiteral("%1 changed size while it was read").arg(path));
            hasher.endFile();
            manifest.files.append(BackupArchive::File { inArchive, size, {} });
        }
    }
    const std::optional<QList<QByteArray>> digests = hasher.finish();
    if (!digests || digests->size() != manifest.files.size())
        return failed(Failure::ReadFailed, QStringLiteral("no SHA-256 from libcrypto"));
    for (qsizetype i = 0; i < manifest.files.size(); ++i)
        manifest.files[i].sha256 = digests->at(i);
    const QByteArray text = BackupArchive::format(manifest);
    if (!writer.beginFile(BackupArchive::kManifestName, text.size(), &why)
        || !writer.write(text.constData(), text.size(), &why) || !writer.close(&why) || !staged.sync(&why)
        || !staged.commit(&why))
        return failed(Failure::WriteFailed, why);
    keepGoing(options.progress, 1.0);
    return {};
}

} // namespace BankLibrary
