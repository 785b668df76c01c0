/*
 * Moves whole banks in and out of a pedal's volume: packs them into one archive with a manifest of
 * sizes and SHA-256 sums, puts them back from it, copies one bank onto another, and imports a list
 * of audio files into consecutive banks. Restore and copy change a bank through a BankWriter,
 * whose order is prepare(), fill the staged loop, commit(); a restored bank without a loop goes
 * through clearBank() instead. Restore reads and checks the whole archive in a staging folder
 * before the first bank changes. Backup and copy hold the shared lock of the bank they read.
 * Failures come back as a Result with a cause for a person, and a progress callback can end the
 * long reading and copying phases early.
 */
#include "BankLibrary.h"

#include "BackupArchive.h"
#include "LibraryWork.h"
#include "device/BankCommit.h"
#include "device/BankFolder.h"
#include "device/BankRepair.h"
#include "device/BankScan.h"
#include "formats/BlockMap.h"
#include "formats/VolumeLayout.h"
#include "platform/LocalPath.h"
#include "platform/Logging.h"
#include "platform/SafeFile.h"
#include "platform/VolumeFile.h"
#include "transfer/TransferCore.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BankLibrary {

using namespace work;

namespace {

    // The cause that goes with Failure::Stopped. importBatch() reports a stop through its
    // `stopped` flag instead.
    const QString kStopped = QStringLiteral("stopped");

    // Maps 0, 1 and 2 to the record, the block map and the loop; backup() counts through them, so
    // this is also the order of a bank's files in the archive. Only the record's name depends on
    // the bank: BANK3 gives BANK3.INF.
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

    // The codes of `codes` that are not banks of the table, named in one cause.
    Result unknownBanks(const QStringList& codes, const QStringList& table)
    {
        // Stops at the first unknown code. An empty list passes, which restore() needs because
        // there it means every bank of the backup.
        for (const QString& code : codes) {
            if (!table.contains(code))
                return failed(Failure::NoSuchBank, QStringLiteral("%1 is not a bank on this pedal.").arg(code));
        }
        return {};
    }

    Result unreadablePedal(const QString& volumeRoot)
    {
        return failed(Failure::ReadFailed, QStringLiteral("cannot read the banks of %1").arg(volumeRoot));
    }

} // namespace

// One line per failed file, in the order the failures were added. The text is empty when nothing
// failed, also for a batch that was stopped, so a caller has to look at `stopped` separately.
QString BatchResult::cause() const
{
    QStringList lines;
    for (const FileFailure& f : failures)
        lines.append(f.result.cause);
    return lines.join(QLatin1Char('\n'));
}

// ---------------------------------------------------------------------------------------------
// Backup

Result backup(const QString& volumeRoot, const QString& archive, const Options& options)
{
    // Checked before anything else: a volume that is gone would otherwise look like a pedal with
    // no bank folders and could end as an archive without banks.
    if (!QFileInfo(volumeRoot).isDir())
        return unreadablePedal(volumeRoot);
    // What an interrupted write left is settled first, as every scan does: a backup holds the
    // banks as the pedal will read them.
    BankRepair::repairVolume(volumeRoot);

    // A first pass fixes the list of banks and adds up their sizes. It runs before any lock is
    // taken, so `total` only scales the progress; the sizes written to the archive are taken again
    // from the opened files.
    QStringList banks;
    qint64 total = 0;
    for (const QString& code : VolumeLayout::bankCodes()) {
        const QString folder = VolumeLayout::bankFolderPath(volumeRoot, code);
        if (BankFolder::inspect(folder) != BankFolder::Kind::Real)
            continue;
        // A real folder is listed even if it turns out to hold no files. Restore relies on this: a
        // listed bank without a loop in the archive is cleared, not skipped.
        banks.append(code);
        for (int which = 0; which < 3; ++which)
            total += std::max<qint64>(0, QFileInfo(folder + QLatin1Char('/') + bankFileName(code, which)).size());
    }

    QString why;
    const std::optional<QString> target = SafeFile::replaceableTarget(LocalPath::absolute(archive), &why);
    if (!target)
        return failed(Failure::WriteFailed, why);
    // The archive grows under a temporary path and takes its final name only in staged.commit() at
    // the end, so an early return leaves an existing backup of that name in place.
    SafeFile::StagedFile staged(*target);
    BackupArchive::Writer writer;
    // The format follows the name the caller gave, in either case (.zip or .ZIP), because the
    // temporary path need not end the same way.
    if (!staged.create(&why)
        || !writer.open(staged.tempPath(), archive.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive), &why))
        return failed(Failure::WriteFailed, why);

    BackupArchive::Manifest manifest;
    manifest.banks = banks;
    qint64 done = 0;
    QByteArray block(static_cast<qsizetype>(kBlock), Qt::Uninitialized);
    // The lock object lives for one pass of this loop, so a long backup keeps writers out of one
    // bank at a time and not out of the whole pedal.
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
                // A missing file is normal and simply left out; its absence from the archive is
                // how restore() knows that the bank had none.
                if (state == VolumeFile::State::Missing)
                    continue;
                if (state == VolumeFile::State::Refused) {
                    // A link or a FIFO is nothing the pedal made: it is not backed up.
                    qCWarning(lcDevice).noquote() << "not backing up" << why;
                    continue;
                }
                return failed(Failure::ReadFailed, why);
            }
            // The size is taken once from the open file, because beginFile() needs it ahead of the
            // content. The limit is the one readArchive() applies, so a backup is refused now and
            // not when somebody needs it back.
            const qint64 size = in.size();
            if (size > BackupArchive::maxBytes({ code, name }))
                return failed(
                    Failure::ReadFailed, QStringLiteral("%1 is larger than a bank's %2 can be").arg(path, name));
            if (!writer.beginFile(inArchive, size, &why))
                return failed(Failure::WriteFailed, why);
            QCryptographicHash sum(QCryptographicHash::Sha256);
            qint64 copied = 0;
            // Each read asks for no more than what is left of `size`, so a file that grows adds
            // nothing beyond the announced length. One that shrinks ends with n == 0 and fails the
            // comparison after the loop. An empty file reads 0 bytes at once and passes it.
            for (;;) {
                const qint64 n = in.read(block.data(), std::min<qint64>(kBlock, size - copied));
                if (n < 0)
                    return failed(
                        Failure::ReadFailed, QStringLiteral("cannot read %1: %2").arg(path, in.errorString()));
                if (n == 0)
                    break;
                sum.addData(QByteArrayView(block.constData(), n));
                if (!writer.write(block.constData(), n, &why))
                    return failed(Failure::WriteFailed, why);
                copied += n;
                done += n;
                // The last hundredth is kept for the manifest and the commit: 50 of 200 bytes done
                // reports 0.99 * 0.25 = 0.2475. A total of 0 reports 0.0 instead of dividing by
                // it.
                if (!keepGoing(options.progress,
                        total > 0 ? 0.99 * static_cast<double>(done) / static_cast<double>(total) : 0.0))
                    return Result { Failure::Stopped, kStopped };
                if (copied == size)
                    break;
            }
            if (copied != size)
                return failed(Failure::ReadFailed, QStringLiteral("%1 changed size while it was read").arg(path));
            // The manifest entry describes the bytes that went into the archive, hashed as they
            // were copied, and not a second reading of the file.
            manifest.files.append(BackupArchive::File { inArchive, size, sum.result().toHex() });
        }
    }
    // The manifest comes last because the hashes are known only now. The chain of conditions also
    // sets the order: a step that fails skips those after it, so commit() is reached only with a
    // closed and synced archive.
    const QByteArray text = BackupArchive::format(manifest);
    if (!writer.beginFile(BackupArchive::kManifestName, text.size(), &why)
        || !writer.write(text.constData(), text.size(), &why) || !writer.close(&why) || !staged.sync(&why)
        || !staged.commit(&why))
        return failed(Failure::WriteFailed, why);
    // The answer is ignored: the archive already has its final name, so there is nothing left to
    // stop.
    keepGoing(options.progress, 1.0);
    return {};
}

// ---------------------------------------------------------------------------------------------
// Restore

namespace {

    // Size and hash of one bank file as really read from the archive, kept under its archive path
    // so that check() can hold them against what the manifest claims.
    struct Seen {
        qint64 size = 0;
        QByteArray sha256;
        bool staged = false;
    };

    // Reads the whole archive once: each bank file is hashed and, for a bank to restore, written
    // to the staging folder; the manifest is kept. Every rule of BackupArchive is enforced here.
    Result readArchive(const QString& archive, const QStringList& chosen, StagingFolder& staging,
        QHash<QString, Seen>* seen, std::optional<QByteArray>* manifestText, const Progress& progress)
    {
        BackupArchive::Reader reader;
        QString why;
        // A file that exists but does not open as an archive is reported as a bad archive; one
        // that is not there is a read failure.
        if (!reader.open(archive, &why))
            return failed(QFileInfo::exists(archive) ? Failure::BadArchive : Failure::ReadFailed, why);
        QByteArray block(static_cast<qsizetype>(kBlock), Qt::Uninitialized);
        int entries = 0;
        for (;;) {
            const BackupArchive::Reader::Next next = reader.next(&why);
            if (next == BackupArchive::Reader::Next::End)
                break;
            if (next == BackupArchive::Reader::Next::Failed)
                return failed(Failure::BadArchive, why);
            const QString path = reader.path();
            // Counted before the entry is looked at, so the manifest and entries that would be
            // refused further down count too.
            if (++entries > BackupArchive::kMaxEntries)
                return failed(Failure::BadArchive,
                    QStringLiteral("the archive holds more files than a backup (at %1)").arg(path));
            const bool isManifest = path == BackupArchive::kManifestName;
            const std::optional<BackupArchive::BankFile> bankFile = BackupArchive::bankFileOf(path);
            if (!isManifest && !bankFile)
                return failed(
                    Failure::BadArchive, QStringLiteral("%1 in the archive is no file of a backup").arg(path));
            if (!reader.isRegularFile())
                return failed(Failure::BadArchive, QStringLiteral("%1 in the archive is not a regular file").arg(path));
            // A second entry of the same path would overwrite the staged file and its hash,
            // leaving it open which of the two was meant.
            if (seen->contains(path) || (isManifest && manifestText->has_value()))
                return failed(Failure::BadArchive, QStringLiteral("%1 is in the archive twice").arg(path));
            const qint64 bound = isManifest ? BackupArchive::kMaxManifestBytes : BackupArchive::maxBytes(*bankFile);
            // An empty choice stages every bank. Files of banks not chosen are still read and
            // hashed, so damage anywhere in the archive refuses the restore, even of a single
            // intact bank.
            const bool stage = bankFile && (chosen.isEmpty() || chosen.contains(bankFile->code));

            QFile out;
            if (stage) {
                // The staging folder is flat, so the code goes in front to keep the loops of
                // different banks apart; BANK3's record becomes BANK3.BANK3.INF. restore() builds
                // the same name in stagedPath(), and the two must stay in step.
                const QString to = staging.filePath(bankFile->code + QLatin1Char('.') + bankFile->name);
                if (!LocalPath::openFile(out, to, QIODevice::WriteOnly | QIODevice::Truncate))
                    return failed(
                        Failure::WriteFailed, QStringLiteral("cannot write %1: %2").arg(to, out.errorString()));
            }
            QCryptographicHash sum(QCryptographicHash::Sha256);
            QByteArray text;
            qint64 size = 0;
            for (;;) {
                const qint64 n = reader.read(block.data(), kBlock, &why);
                if (n < 0)
                    return failed(Failure::BadArchive, why);
                if (n == 0)
                    break;
                // The limit is applied to the bytes that really come out, before the block is kept
                // or written, so it does not depend on a size stated by the archive.
                size += n;
                if (size > bound)
                    return failed(
                        Failure::BadArchive, QStringLiteral("%1 in the archive is larger than it can be").arg(path));
                if (isManifest)
                    text.append(block.constData(), n);
                else
                    sum.addData(QByteArrayView(block.constData(), n));
                if (stage && out.write(block.constData(), n) != n)
                    return failed(out.error() == QFileDevice::ResourceError ? Failure::NoSpace : Failure::WriteFailed,
                        QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString()));
                // Measured by the position in the archive file, since the unpacked total is not
                // known in advance. Reading gets the first nine tenths: position 50 of 200 reports
                // 0.9 * 0.25 = 0.225.
                const double read = reader.fileSize() > 0
                    ? static_cast<double>(reader.position()) / static_cast<double>(reader.fileSize())
                    : 0.0;
                if (!keepGoing(progress, 0.9 * std::min(1.0, read)))
                    return Result { Failure::Stopped, kStopped };
            }
            // QFile buffers its writes, so a full volume may show only here. Without this check a
            // short staged file could pass, because the hash is taken from the archive's bytes and
            // not from the staged copy.
            if (stage && !out.flush())
                return failed(
                    Failure::WriteFailed, QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString()));
            if (isManifest)
                *manifestText = text;
            else
                seen->insert(path, Seen { size, sum.result().toHex(), stage });
        }
        return {};
    }

    // Every file of the archive against the manifest, and the manifest against the archive.
    Result check(const BackupArchive::Manifest& manifest, const QHash<QString, Seen>& seen)
    {
        // First direction: each file the manifest lists must have been read, with the same size
        // and hash. `listed` collects the paths for the second direction below.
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
        // A file the manifest does not know has no hash to be compared with, so the archive is
        // refused rather than the file ignored.
        for (auto it = seen.constBegin(); it != seen.constEnd(); ++it) {
            if (!listed.contains(it.key()))
                return failed(
                    Failure::BadArchive, QStringLiteral("%1 in the archive is not in its manifest").arg(it.key()));
        }
        return {};
    }

} // namespace

Result restore(const QString& volumeRoot, const QString& archive, const QStringList& banks, const Options& options)
{
    sweepStaging(volumeRoot);
    const std::optional<QStringList> table = tableCodes(volumeRoot);
    if (!table)
        return unreadablePedal(volumeRoot);
    // Asked before the archive is read, so a mistyped bank is refused without the long pass over
    // the file.
    if (Result r = unknownBanks(banks, *table); !r.ok())
        return r;

    StagingFolder staging(volumeRoot);
    QString why;
    if (!staging.create(&why))
        return failed(Failure::WriteFailed, why);
    QHash<QString, Seen> seen;
    // Optional, so that an archive without a manifest can be told from one whose manifest is
    // empty; the latter goes on to parse().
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
    // With no choice given, all banks of the backup are restored, including ones the pedal's table
    // does not have yet. A chosen bank has to be both in the table and in the backup.
    const QStringList targets = banks.isEmpty() ? manifest->banks : banks;
    for (const QString& code : targets) {
        if (!manifest->banks.contains(code))
            return failed(Failure::NoSuchBank, QStringLiteral("%1 is not in the backup").arg(code));
    }

    // Everything has passed: from here on the banks change, one at a time, each whole.
    QStringList after = *table;
    // `after` is the table with all the targets added, so rowAmong() already sees the banks that
    // are still to be written when it gives the first one its row.
    for (const QString& code : targets) {
        if (!after.contains(code))
            after.append(code);
    }
    for (qsizetype i = 0; i < targets.size(); ++i) {
        const QString& code = targets[i];
        const int row = rowAmong(after, code);
        const QString folder = VolumeLayout::bankFolderPath(volumeRoot, code);
        // Gives nothing when the archive had no such file; the caller then treats that part of the
        // bank as absent.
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
        std::optional<QByteArray> record = small(code + QStringLiteral(".INF"), BankCommit::maxRecordBytes());
        const std::optional<QByteArray> blockMap
            = small(VolumeLayout::kBlockMapFileName, BankCommit::maxBlockMapBytes());
        const std::optional<QString> loop = stagedPath(VolumeLayout::kLoopFileName);
        // The saved record carries the row from the time of the backup, so it is rewritten with
        // the row the bank has on this pedal now.
        if (record)
            record = withRow(TrackRecord::fromBytes(*record), row).toBytes();
        Result r;
        // The bank was backed up without a loop, so it is emptied of the one it may hold now; a
        // saved record and block map are handed along.
        if (!loop) {
            r = clearBank(volumeRoot, code, record, blockMap, options.writerHook);
        } else {
            const qint64 loopBytes = seen.value(code + QLatin1Char('/') + VolumeLayout::kLoopFileName).size;
            BankWriter writer(folder, code);
            writer.setStepHook(options.writerHook);
            // The staged loop is already on the volume and moves into the bank by a rename.
            writer.setFreeSpaceQuery(options.freeSpace ? options.freeSpace : [loopBytes](const QString& path) {
                // The staged copy already takes its space on the volume, so it is added back: with
                // 30 MB free and a staged loop of 100 MB, the writer is told 130 MB. A negative
                // answer is passed on unchanged, since adding to it could make a failed query look
                // like free space.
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
                // A loop saved without a record gets a default one, with only the row filled in.
                const TrackRecord rec = record ? TrackRecord::fromBytes(*record) : withRow(TrackRecord(), row);
                if (!writer.commit(rec, &refused))
                    r = failed(failureOf(refused.code), QStringLiteral("cannot write %1: %2").arg(code, refused.text));
            }
        }
        // Banks already written stay restored, so the cause names them: if the third of A, B and C
        // fails, i is 2 and the text ends with "(A, B restored before it)".
        if (!r.ok()) {
            if (i > 0)
                r.cause += QStringLiteral(" (%1 restored before it)").arg(targets.mid(0, i).join(QStringLiteral(", ")));
            return r;
        }
        // The answer is not used: once banks are changing, a request to stop no longer ends the
        // restore between two of them. With 2 of 4 banks done this reports 0.9 + 0.1 * 0.5 = 0.95.
        keepGoing(options.progress, 0.9 + 0.1 * static_cast<double>(i + 1) / static_cast<double>(targets.size()));
    }
    keepGoing(options.progress, 1.0);
    return {};
}

// ---------------------------------------------------------------------------------------------
// Copy

Result copy(const QString& volumeRoot, const QString& from, const QString& to, const Options& options)
{
    const std::optional<QStringList> table = tableCodes(volumeRoot);
    if (!table)
        return unreadablePedal(volumeRoot);
    if (Result r = unknownBanks({ from, to }, *table); !r.ok())
        return r;
    // Copying a bank onto itself succeeds without doing anything; going on would ask for the
    // shared lock and the writer on the same bank. It comes after the table check, so an unknown
    // code is still reported.
    if (from == to)
        return {};
    sweepStaging(volumeRoot);
    const QString source = VolumeLayout::bankFolderPath(volumeRoot, from);
    const QString target = VolumeLayout::bankFolderPath(volumeRoot, to);
    QString why;
    if (BankFolder::inspect(source, &why) != BankFolder::Kind::Real)
        return failed(Failure::NoLoop, QStringLiteral("%1 holds no loop").arg(from));

    // Locks in bank order: the source's shared form before or after the target's writer.
    const bool sourceFirst = VolumeLayout::bankNumber(from) < VolumeLayout::bankNumber(to);
    // Declared out here and filled by lockSource() at one of two points, so that the lock lasts
    // until the function returns, past the commit.
    std::optional<BankLock> sourceLock;
    auto lockSource = [&]() -> Result {
        sourceLock.emplace(volumeRoot, from);
        BankLock::Error locked;
        if (!sourceLock->acquireShared(BankLock::defaultTimeoutMs(), &locked))
            return failed(failureOf(locked.code), locked.text);
        return {};
    };
    if (sourceFirst) {
        if (Result r = lockSource(); !r.ok())
            return r;
    }
    QFile in;
    VolumeFile::State state = VolumeFile::State::Missing;
    const QString loopPath = VolumeLayout::loopPath(source);
    if (!VolumeFile::openFile(in, loopPath, QIODevice::ReadOnly, &why, &state)) {
        if (state == VolumeFile::State::Missing)
            return failed(Failure::NoLoop, QStringLiteral("%1 holds no loop").arg(from));
        return failed(Failure::ReadFailed, why);
    }
    const qint64 loopBytes = in.size();

    BankWriter writer(target, to);
    writer.setStepHook(options.writerHook);
    if (options.freeSpace)
        writer.setFreeSpaceQuery(options.freeSpace);
    BankWriter::Error refused;
    // The writer is prepared before any data is copied, so a busy target or a lack of space is
    // reported before the long part begins.
    if (!writer.prepare(loopBytes, &refused))
        return failed(failureOf(refused.code), QStringLiteral("cannot write %1: %2").arg(to, refused.text));
    if (!sourceFirst) {
        if (Result r = lockSource(); !r.ok())
            return r;
    }
    // The source as it is now, under its lock: read after the lock, not before.
    const std::optional<TrackRecord> record = TrackRecord::readFile(VolumeLayout::recordPath(source, from));
    const std::optional<QByteArray> blockMap
        = VolumeFile::read(VolumeLayout::blockMapPath(source), BankCommit::maxBlockMapBytes());
    // The copy goes to the writer's staged path and not to the target's loop, so a stop or an
    // error on the way returns before commit() is reached.
    QFile out;
    if (!LocalPath::openFile(out, writer.stagedLoopPath(), QIODevice::WriteOnly | QIODevice::Truncate))
        return failed(Failure::WriteFailed, QStringLiteral("cannot write %1: %2").arg(to, out.errorString()));
    // The maximum with 1 avoids a division by zero for an empty loop. The copy gets 95 percent of
    // the progress, the rest is for the commit.
    const CopyOutcome copied = copyBlocks(in, loopPath, out, in.size(), [&](qint64 done) {
        return keepGoing(
            options.progress, 0.95 * static_cast<double>(done) / static_cast<double>(std::max<qint64>(1, loopBytes)));
    });
    // Closed before the commit, so that no bytes are still waiting in QFile's buffer when the
    // staged loop is put in place.
    out.close();
    if (copied.stopped)
        return Result { Failure::Stopped, kStopped };
    if (!copied.ok)
        return failed(Failure::WriteFailed, copied.why);
    if (blockMap)
        writer.setBlockMap(*blockMap);
    // The record is the source's, but the row must be the target's. indexOf() finds it, since `to`
    // passed the table check above. Without a readable source record a default one is used.
    const int row = static_cast<int>(table->indexOf(to));
    if (!writer.commit(withRow(record.value_or(TrackRecord()), row), &refused))
        return failed(failureOf(refused.code), QStringLiteral("cannot write %1: %2").arg(to, refused.text));
    keepGoing(options.progress, 1.0);
    return {};
}

// ---------------------------------------------------------------------------------------------
// Batch import

BatchResult importBatch(
    const QString& volumeRoot, const QString& firstBank, const QStringList& files, const Options& options)
{
    // File i goes to the bank i rows after `firstBank`, whatever became of the files before it: a
    // failed file leaves its bank out and does not shift the others. With ten banks and a start at
    // row 8, three files get rows 8 and 9, and the third fails for want of a bank.
    BatchResult batch;
    const std::optional<std::vector<BrumoModel>> banks = BankScan::scanVolume(volumeRoot);
    // A problem with the pedal or the first bank is recorded once for each file, with no bank
    // name, so the caller finds every file accounted for in `failures`.
    auto failAll = [&](const Result& r) {
        for (const QString& f : files)
            batch.failures.append(FileFailure { f, QString(), r });
        return batch;
    };
    if (!banks)
        return failAll(unreadablePedal(volumeRoot));
    int first = -1;
    for (size_t i = 0; i < banks->size(); ++i) {
        if ((*banks)[i].FolderMusicName == firstBank)
            first = static_cast<int>(i);
    }
    if (first < 0)
        return failAll(failed(Failure::NoSuchBank, QStringLiteral("%1 is not a bank on this pedal.").arg(firstBank)));

    const double count = std::max<double>(1, static_cast<double>(files.size()));
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString& file = files[i];
        const int row = first + static_cast<int>(i);
        // Does not end the loop: each further file gets its own failure too. back() is valid here
        // because `first` was found, so there is at least one bank.
        if (row >= static_cast<int>(banks->size())) {
            batch.failures.append(FileFailure { file, QString(),
                failed(Failure::NoSuchBank,
                    QStringLiteral("%1: no bank is left for it after %2").arg(file, banks->back().FolderMusicName)) });
            continue;
        }
        const BrumoModel& bank = (*banks)[static_cast<size_t>(row)];
        TransferCore::ImportOptions one;
        one.writerHook = options.writerHook;
        one.freeSpace = options.freeSpace;
        one.normalizeLufs = options.normalizeLufs;
        // Turns one file's progress into that of the batch: half of the second of four files is (1
        // + 0.5) / 4 = 0.375. The callback refers to `i` and is meant for this one call only.
        one.progress = [&](double f) { return keepGoing(options.progress, (static_cast<double>(i) + f) / count); };
        const TransferCore::Result r = TransferCore::importFile(file, bank, row, one);
        if (r.ok()) {
            batch.imported.append(file);
            batch.importedBanks.append(bank.FolderMusicName);
            continue;
        }
        Failure f = Failure::WriteFailed;
        // Translates the import's failure into this library's own. There is no default branch, so
        // a compiler that warns about unhandled enumerators can point out a new one; a value
        // without its own case would stay WriteFailed.
        switch (r.failure) {
        case TransferCore::Failure::NotARegularFile:
        case TransferCore::Failure::Unreadable:
            f = Failure::ReadFailed;
            break;
        case TransferCore::Failure::NotAudio:
            f = Failure::NotAudio;
            break;
        case TransferCore::Failure::TooLarge:
            f = Failure::TooLarge;
            break;
        case TransferCore::Failure::BankBusy:
            f = Failure::BankBusy;
            break;
        case TransferCore::Failure::NoSpace:
            f = Failure::NoSpace;
            break;
        case TransferCore::Failure::NoLoop:
            f = Failure::NoLoop;
            break;
        case TransferCore::Failure::Stopped:
            // A stop ends the batch at once. Files already imported stay listed and in their
            // banks, while the current file and the later ones appear in neither list.
            batch.stopped = true;
            return batch;
        case TransferCore::Failure::None:
        case TransferCore::Failure::WriteFailed:
            break;
        }
        // The import's causes mostly name the file already; a person still sees which one.
        const QString cause = r.cause.contains(file) ? r.cause : QStringLiteral("%1: %2").arg(file, r.cause);
        batch.failures.append(FileFailure { file, bank.FolderMusicName, Result { f, cause } });
    }
    keepGoing(options.progress, 1.0);
    return batch;
}

} // namespace BankLibrary
