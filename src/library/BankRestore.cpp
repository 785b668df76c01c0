// The restore of banks from a backup: the whole archive is read into a staging folder on the
// volume and checked against its manifest before the first bank changes.
#include "BackupArchive.h"
#include "BankLibrary.h"
#include "BlockHasher.h"
#include "LibraryWork.h"
#include "device/BankCommit.h"
#include "device/BankFolder.h"
#include "device/HistoryRecorder.h"
#include "formats/VolumeLayout.h"
#include "platform/LocalPath.h"
#include "platform/SafeFile.h"
#include "platform/VolumeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <cerrno>
#include <unistd.h>

namespace BankLibrary {

using namespace work;

namespace {

    struct Seen {
        qint64 size = 0;
        QByteArray sha256;
        bool staged = false;
    };

    // Writes all of `data` to `fd`; the errno that stopped it, 0 when all went.
    int writeAll(int fd, const char* data, qint64 size)
    {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n < 0 ? errno : ENOSPC;
            data += n;
            size -= n;
        }
        return 0;
    }

    // A bank file of the archive that could not be staged on the pedal, `missing` bytes of it
    // still to write (-1: unknown).
    Result writeFailed(const QString& words, int error, qint64 missing)
    {
        if (error != ENOSPC && error != EDQUOT)
            return failed(Failure::WriteFailed, QStringLiteral("cannot write %1: %2").arg(words, errorWords(error)));
        constexpr qint64 kMB = 1024 * 1024;
        return failed(Failure::NoSpace,
            missing > 0 ? QStringLiteral("cannot write %1: no space left on the pedal: %2 MB more are needed")
                              .arg(words)
                              .arg((missing + kMB - 1) / kMB)
                        : QStringLiteral("cannot write %1: no space left on the pedal").arg(words));
    }

    // Reads the whole archive once: each bank file is hashed and, for a bank to restore, written
    // to the staging folder; the manifest is kept. Every rule of BackupArchive is enforced here.
    Result readArchive(const QString& archive, const QStringList& chosen, StagingFolder& staging,
        QHash<QString, Seen>* seen, std::optional<QByteArray>* manifestText, const Progress& progress)
    {
        BackupArchive::Reader reader;
        QString why;
        if (!reader.open(archive, &why))
            return failed(QFileInfo::exists(archive) ? Failure::BadArchive : Failure::ReadFailed, why);
        // Each file's digest comes from the hashing thread, in the order of the archive.
        BlockHasher hasher;
        QStringList hashed;
        int entries = 0;
        for (;;) {
            const BackupArchive::Reader::Next next = reader.next(&why);
            if (next == BackupArchive::Reader::Next::End)
                break;
            if (next == BackupArchive::Reader::Next::Failed)
                return failed(Failure::BadArchive, why);
            const QString path = reader.path();
            // The names are the archive's, anyone's: shown cleaned, never raw.
            const QString shown = VolumeFile::printable(path);
            if (++entries > BackupArchive::kMaxEntries)
                return failed(Failure::BadArchive,
                    QStringLiteral("the archive holds more files than a backup (at %1)").arg(shown));
            const bool isManifest = path == BackupArchive::kManifestName;
            const std::optional<BackupArchive::BankFile> bankFile = BackupArchive::bankFileOf(path);
            if (!isManifest && !bankFile)
                return failed(
                    Failure::BadArchive, QStringLiteral("%1 in the archive is no file of a backup").arg(shown));
            if (!reader.isRegularFile())
                return failed(
                    Failure::BadArchive, QStringLiteral("%1 in the archive is not a regular file").arg(shown));
            if (seen->contains(path) || (isManifest && manifestText->has_value()))
                return failed(Failure::BadArchive, QStringLiteral("%1 is in the archive twice").arg(shown));
            const qint64 bound = isManifest ? BackupArchive::kMaxManifestBytes : BackupArchive::maxBytes(*bankFile);
            const bool stage = bankFile && (chosen.isEmpty() || chosen.contains(bankFile->code));

            QFile out;
            const QString words = bankFile ? bankFileWords(bankFile->code, bankFile->name) : QString();
            if (stage) {
                const QString to = staging.filePath(bankFile->code + QLatin1Char('.') + bankFile->name);
                if (!LocalPath::openFile(out, to, QIODevice::WriteOnly | QIODevice::Truncate))
                    return failed(Failure::WriteFailed,
                        QStringLiteral("cannot write %1 on the pedal: %2").arg(words, out.errorString()));
            }
            QByteArray text;
            qint64 size = 0;
            for (;;) {
                BlockHasher::Block block = hasher.take();
                const qint64 n = reader.read(block.samples.data(), kBlock, &why);
                if (n < 0)
                    return failed(Failure::BadArchive, why);
                if (n == 0) {
                    hasher.giveBack(std::move(block));
                    break;
                }
                size += n;
                if (size > bound)
                    return failed(
                        Failure::BadArchive, QStringLiteral("%1 in the archive is larger than it can be").arg(shown));
                if (isManifest)
                    text.append(block.samples.data(), n);
                if (stage) {
                    if (const int error = writeAll(out.handle(), block.samples.data(), n); error != 0)
                        return writeFailed(words, error, reader.entrySize() - (size - n));
                }
                if (isManifest)
                    hasher.giveBack(std::move(block));
                else
                    hasher.hash(std::move(block), static_cast<size_t>(n));
                const double read = reader.fileSize() > 0
                    ? static_cast<double>(reader.position()) / static_cast<double>(reader.fileSize())
                    : 0.0;
                if (!keepGoing(progress, 0.9 * std::min(1.0, read)))
                    return Result { Failure::Stopped, kStopped };
            }

            if (isManifest) {
                *manifestText = text;
            } else {
                hasher.endFile();
                hashed.append(path);
                seen->insert(path, Seen { size, {}, stage });
            }
        }
        const std::optional<QList<QByteArray>> digests = hasher.finish();
        if (!digests || digests->size() != hashed.size())
            return failed(Failure::ReadFailed, QStringLiteral("no SHA-256 from libcrypto"));
        for (qsizetype i = 0; i < hashed.size(); ++i)
            (*seen)[hashed[i]].sha256 = digests->at(i);
        return {};
    }

    // Every file of the archive against the manifest, and the manifest against the archive.
    Result check(const BackupArchive::Manifest& manifest, const QHash<QString, Seen>& seen)
    {
        QSet<QString> listed;
        for (const BackupArchive::File& f : manifest.files) {
            listed.insert(f.path);
            const auto it = seen.constFind(f.path);
            if (it == seen.constEnd())
                return failed(Failure::BadArchive, QStringLiteral("%1 is missing from the archive").arg(f.path));
            if (it->size != f.size)
                return failed(Failure::BadArchive,
                    QStringLiteral("%1 in the archive has %2 bytes, the manifest says %3")
                        .arg(f.path)
                        .arg(it->size)
                        .arg(f.size));
            if (it->sha256 != f.sha256)
                return failed(Failure::BadArchive,
                    QStringLiteral("%1 in the archive is damaged (its SHA-256 differs from the manifest)").arg(f.path));
        }
        for (auto it = seen.constBegin(); it != seen.constEnd(); ++it) {
            if (!listed.contains(it.key()))
                return failed(
                    Failure::BadArchive, QStringLiteral("%1 in the archive is not in its manifest").arg(it.key()));
        }
        return {};
    }

} // namespace

Result restore(const QString& volumeRoot, const QString& archive, const QStringList& chosen, const Options& options)
{
    const HistoryRecorder::Scope historyScope(QStringLiteral("restore"));
    // A bank named twice is restored once.
    QStringList banks;
    for (const QString& code : chosen) {
        if (!banks.contains(code))
            banks.append(code);
    }
    sweepStaging(volumeRoot);
    const std::optional<QStringList> table = tableCodes(volumeRoot);
    if (!table)
        return unreadablePedal(volumeRoot);
    // A bank of the backup that the pedal has no folder for (a freshly formatted pedal) is
    // made where the pedal keeps it; only a name that is no bank at all is refused.
    if (Result r = unknownBanks(banks, VolumeLayout::bankCodes()); !r.ok())
        return r;

    StagingFolder staging(volumeRoot);
    QString why;
    if (!staging.create(&why))
        return failed(Failure::WriteFailed, why);
    QHash<QString, Seen> seen;
    std::optional<QByteArray> manifestText;
    if (Result r = readArchive(LocalPath::absolute(archive), banks, staging, &seen, &manifestText, options.progress);
        !r.ok())
        return r;
    if (!manifestText)
        return failed(Failure::BadArchive,
            QStringLiteral("%1 is missing from the archive: it is no Brumo backup").arg(BackupArchive::kManifestName));
    const std::optional<BackupArchive::Manifest> manifest = BackupArchive::parse(*manifestText, &why);
    if (!manifest)
        return failed(Failure::BadArchive, why);
    if (Result r = check(*manifest, seen); !r.ok())
        return r;
    const QStringList targets = banks.isEmpty() ? manifest->banks : banks;
    for (const QString& code : targets) {
        if (!manifest->banks.contains(code))
            return failed(Failure::NoSuchBank, QStringLiteral("%1 is not in the backup").arg(code));
    }

    // Every staged loop reaches the disk in one sync of the volume, flushed by the kernel's
    // writer while nothing else waits on it, before the first bank changes; each bank's commit
    // below then syncs its few small files the same way, with one call.
    if (!SafeFile::syncVolume(staging.path()))
        return failed(Failure::WriteFailed,
            QStringLiteral("cannot write the restored banks on the pedal: %1").arg(errorWords(errno)));

    // Every target is held from here to the end, so that nothing else (a swap) changes one
    // between the writes of two others; the writers below take these locks as their holder.
    HeldLocks held;
    if (Result r = lockInOrder(volumeRoot, targets, QString(), &held); !r.ok())
        return r;
    for (const std::unique_ptr<BankLock>& lock : held.locks)
        lock->lendToThisThread();

    // Everything has passed: from here on the banks change, one at a time, each whole.
    QStringList after = *table;
    for (const QString& code : targets) {
        if (!after.contains(code))
            after.append(code);
    }
    // Whatever happens below, the caller learns which banks hold the backup's content now.
    auto settled = [&targets](Result r, qsizetype done) {
        r.restored = targets.mid(0, done);
        r.kept = targets.mid(done);
        return r;
    };
    for (qsizetype i = 0; i < targets.size(); ++i) {
        const QString& code = targets[i];
        const int row = rowAmong(after, code);
        const QString folder = VolumeLayout::bankFolderPath(volumeRoot, code);
        auto stagedPath = [&](const QString& name) -> std::optional<QString> {
            const auto it = seen.constFind(code + QLatin1Char('/') + name);
            if (it == seen.constEnd())
                return std::nullopt;
            return staging.filePath(code + QLatin1Char('.') + name);
        };
        auto small = [&](const QString& name, qint64 max) -> std::optional<QByteArray> {
            const std::optional<QString> path = stagedPath(name);
            return path ? VolumeFile::read(*path, max) : std::nullopt;
        };
        std::optional<QByteArray> record
            = small(code + QStringLiteral(".INF"), BackupArchive::maxBytes({ code, code + QStringLiteral(".INF") }));
        const std::optional<QByteArray> blockMap
            = small(VolumeLayout::kBlockMapFileName, BankCommit::maxBlockMapBytes());
        const std::optional<QString> loop = stagedPath(VolumeLayout::kLoopFileName);
        if (record)
            record = withRow(TrackRecord::fromBytes(*record), row).toBytes();
        Result r;
        if (!loop) {
            // A bank the backup holds empty is a bank all the same: a pedal without its folder
            // gets one, as the pedal it came from had.
            if (BankFolder::inspect(folder) == BankFolder::Kind::Missing
                && (!QDir().mkdir(folder) || !BankFolder::isReal(folder)))
                r = failed(Failure::WriteFailed, QStringLiteral("cannot create %1 on the pedal").arg(code));
            else
                r = clearBank(volumeRoot, code, record, blockMap, options.writerHook);
        } else {
            const qint64 loopBytes = seen.value(code + QLatin1Char('/') + VolumeLayout::kLoopFileName).size;
            BankWriter writer(folder, code);
            writer.setStepHook(options.writerHook);
            writer.setVolumeSync(true);
            // The staged loop is already on the volume and moves into the bank by a rename.
            writer.setFreeSpaceQuery(options.freeSpace ? options.freeSpace : [loopBytes](const QString& path) {
                const qint64 free = BankWriter::systemFreeSpace(path);
                return free < 0 ? free : free + loopBytes;
            });
            BankWriter::Error refused;
            if (!writer.prepare(loopBytes, &refused)) {
                r = failed(failureOf(refused.code), QStringLiteral("cannot write %1: %2").arg(code, refused.text));
            } else if (!SafeFile::replaceFile(*loop, writer.stagedLoopPath(), &why)) {
                r = failed(Failure::WriteFailed, QStringLiteral("cannot write %1: %2").arg(code, why));
            } else {
                if (blockMap)
                    writer.setBlockMap(*blockMap);
                const TrackRecord rec = record ? TrackRecord::fromBytes(*record) : withRow(TrackRecord(), row);
                if (!writer.commit(rec, &refused))
                    r = failed(failureOf(refused.code), QStringLiteral("cannot write %1: %2").arg(code, refused.text));
            }
        }
        if (!r.ok()) {
            if (i > 0)
                r.cause += QStringLiteral(" (%1 restored before it)").arg(targets.mid(0, i).join(QStringLiteral(", ")));
            return settled(r, i);
        }
        // A stop is taken between banks, each of them whole.
        if (!keepGoing(options.progress, 0.9 + 0.1 * static_cast<double>(i + 1) / static_cast<double>(targets.size()))
            && i + 1 < targets.size())
            return settled(Result { Failure::Stopped, kStopped }, i + 1);
    }
    keepGoing(options.progress, 1.0);
    return settled({}, targets.size());
}

QString restoreStoppedText(const Result& r)
{
    const QString joined = r.restored.join(QStringLiteral(", "));
    if (r.restored.isEmpty())
        return QStringLiteral("Restore stopped before any bank was changed: every bank still holds its own loop.");
    const QString now = r.restored.size() == 1 ? QStringLiteral("%1 now holds the backup's loop").arg(joined)
                                               : QStringLiteral("%1 now hold the backup's loops").arg(joined);
    if (r.kept.isEmpty())
        return QStringLiteral("Restore stopped: %1.").arg(now);
    const QString kept = r.kept.join(QStringLiteral(", "));
    return QStringLiteral("Restore stopped: %1; %2 still %3.")
        .arg(now, kept, r.kept.size() == 1 ? QStringLiteral("holds its own") : QStringLiteral("hold their own"));
}

} // namespace BankLibrary
