/*
 * Carries out the work on the pedal's volume behind a restore or an emptied bank: locks, block
 * copies, the staging folder and the emptying itself. clearBank takes the bank's lock and settles
 * an earlier write, then clearLocked drives one Emptying through stage, the note, apply and the
 * note's removal. stage prepares files beside the live ones and apply puts them in place, so what
 * stage leaves in the object (hadLoop, the staged files, the note) decides what apply does. An
 * Emptying therefore serves one bank for one run, with the lock held throughout. Errors travel
 * back as a Result, or as text in `why`.
 */
#include "LibraryWork.h"

#include "device/BankCommit.h"
#include "device/BankFolder.h"
#include "device/BankRepair.h"
#include "device/BankScan.h"
#include "device/HistoryRecorder.h"
#include "formats/VolumeLayout.h"
#include "platform/LocalPath.h"
#include "platform/Logging.h"
#include "platform/SafeFile.h"
#include "platform/VolumeFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace BankLibrary::work {

// Logs the cause as it builds the Result, so a caller can return the value directly without
// logging it again.
Result failed(Failure failure, const QString& cause)
{
    qCDebug(lcDevice).noquote() << cause;
    return Result { failure, cause };
}

// Stops at the first unknown code. An empty list passes, which restore() relies on, since there it
// stands for every bank of the backup. The caller picks the table: restore() passes all possible
// bank codes rather than those found on the pedal, so that a missing folder is no refusal.
Result unknownBanks(const QStringList& codes, const QStringList& table)
{
    for (const QString& code : codes) {
        if (!table.contains(code))
            return failed(Failure::NoSuchBank, QStringLiteral("%1 is not a bank on this pedal.").arg(code));
    }
    return {};
}

Result unreadablePedal(const QString& volumeRoot)
{
    qCDebug(lcDevice) << "cannot scan the banks of" << volumeRoot;
    return failed(Failure::ReadFailed, QStringLiteral("cannot read the banks of the pedal"));
}

// Any name that is neither the loop nor the block map is called the record, so pass only names
// already recognised as bank files.
QString bankFileWords(const QString& code, const QString& name)
{
    if (name == VolumeLayout::kLoopFileName)
        return QStringLiteral("%1's loop").arg(code);
    if (name == VolumeLayout::kBlockMapFileName)
        return QStringLiteral("%1's block map").arg(code);
    return QStringLiteral("%1's record").arg(code);
}

QString errorWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// No value means the scan failed. An empty list is a different answer, a volume that was read and
// has no banks.
std::optional<QStringList> tableCodes(const QString& volumeRoot)
{
    const std::optional<std::vector<BrumoModel>> banks = BankScan::scanVolume(volumeRoot);
    if (!banks)
        return std::nullopt;
    QStringList codes;
    for (const BrumoModel& b : *banks)
        codes.append(b.FolderMusicName);
    return codes;
}

// The row is the count of other banks with a lower number, so the list need not be sorted and
// `code` need not be in it. With banks 5, 1 and 2 listed, bank 4 gets row 2 and bank 1 gets row 0.
// A code without a number counts as 0.
int rowAmong(const QStringList& codes, const QString& code)
{
    const int number = VolumeLayout::bankNumber(code).value_or(0);
    int row = 0;
    for (const QString& c : codes) {
        if (c != code && VolumeLayout::bankNumber(c).value_or(0) < number)
            ++row;
    }
    return row;
}

// Builds a throwaway record for the row and copies just its position bytes over those of `record`.
// All other bytes stay as they were, so a restored record keeps its settings while its position
// fits this pedal.
TrackRecord withRow(const TrackRecord& record, int row)
{
    const TrackRecord positioned = TrackRecord::forImport(row, 0, QString());
    TrackRecord r = record;
    std::copy_n(positioned.infor.begin() + TrackRecord::kPosOffset, TrackRecord::kPosSize,
        r.infor.begin() + TrackRecord::kPosOffset);
    return r;
}

// Succeeds only if exactly `expected` bytes were copied. After a failure or a stop, what was
// already written stays in `out` for the caller to deal with.
CopyOutcome copyBlocks(QFileDevice& in, const QString& from, QFileDevice& out, const QString& to, qint64 expected,
    const std::function<bool(qint64 done)>& progress)
{
    CopyOutcome outcome;
    QByteArray block(static_cast<qsizetype>(kBlock), Qt::Uninitialized);
    qint64 done = 0;
    for (;;) {
        const qint64 n = in.read(block.data(), kBlock);
        if (n < 0) {
            outcome.why = QStringLiteral("cannot read %1: %2").arg(from, in.errorString());
            return outcome;
        }
        if (n == 0)
            break;
        if (out.write(block.constData(), n) != n) {
            outcome.why = QStringLiteral("cannot write %1: %2").arg(to, out.errorString());
            return outcome;
        }
        done += n;
        // A source that grew ends the loop here instead of being followed to its new end. With 100
        // bytes expected and 120 arriving in one read, done is 120 and the check below reports the
        // change; a source that shrank to 80 ends at n == 0 and fails the same check.
        if (done > expected)
            break;
        if (progress && !progress(done)) {
            outcome.stopped = true;
            outcome.why = QStringLiteral("stopped");
            return outcome;
        }
    }
    if (done != expected) {
        outcome.why = QStringLiteral("%1 changed while it was copied (the pedal recorded or another program wrote "
                                     "meanwhile); try again")
                          .arg(from);
        return outcome;
    }
    // This hands Qt's buffer to the system, where a late write error can still show up. It does
    // not force the data to the disk.
    if (!out.flush()) {
        outcome.why = QStringLiteral("cannot write %1: %2").arg(to, out.errorString());
        return outcome;
    }
    outcome.ok = true;
    return outcome;
}

// Fills `held` with all the locks or with none. It should come in empty, because a failure clears
// everything in it.
Result lockInOrder(const QString& volumeRoot, const QStringList& exclusive, const QString& sharedCode, HeldLocks* held)
{
    QStringList codes = exclusive;
    if (!sharedCode.isEmpty())
        codes.append(sharedCode);
    // Ascending bank number gives every caller of this function the same order. Without it, one
    // caller holding bank 1 and wanting 2 could face another holding 2 and wanting 1, and both
    // would wait until a timeout.
    std::sort(codes.begin(), codes.end(), [](const QString& a, const QString& b) {
        return VolumeLayout::bankNumber(a).value_or(0) < VolumeLayout::bankNumber(b).value_or(0);
    });
    for (const QString& code : codes) {
        auto lock = std::make_unique<BankLock>(volumeRoot, code);
        BankLock::Error why;
        // A bank that is also to be changed needs the exclusive lock, so the shared one is used
        // only when the code is absent from `exclusive`. The timeout applies to each lock
        // separately: three busy banks can take up to three timeouts.
        const bool shared = code == sharedCode && !exclusive.contains(code);
        const bool ok = shared ? lock->acquireShared(BankLock::defaultTimeoutMs(), &why)
                               : lock->acquire(BankLock::defaultTimeoutMs(), &why);
        if (!ok) {
            held->locks.clear();
            return failed(failureOf(why.code), why.text);
        }
        held->locks.push_back(std::move(lock));
    }
    return {};
}

// Needs folder and code set. It may create a missing bank folder, but leaves the live record,
// block map and loop untouched, so a failure here needs no rollback.
Result Emptying::stage(const std::optional<QByteArray>& newRecord, const std::optional<QByteArray>& newBlockMap,
    const BankWriter::StepHook& hook)
{
    QString why;
    auto step = [&](BankWriter::Step s) {
        if (hook)
            hook(s);
    };
    const BankFolder::Kind kind = BankFolder::inspect(folder, &why);
    if (kind == BankFolder::Kind::Foreign)
        return failed(Failure::WriteFailed, why);
    // With no folder and nothing to put in it, the bank is already empty. Returning before
    // `record` is set makes needsNote() false.
    if (kind == BankFolder::Kind::Missing) {
        if (!newRecord && !newBlockMap)
            return {};
        if (!LocalPath::makeFolder(folder) || !BankFolder::isReal(folder))
            return failed(
                Failure::WriteFailed, QStringLiteral("cannot create the folder of %1 on the pedal").arg(code));
    }
    const QString recordPath = VolumeLayout::recordPath(folder, code);
    const QString blockMapPath = VolumeLayout::blockMapPath(folder);
    const QString loopPath = VolumeLayout::loopPath(folder);
    // All three names are checked before anything is staged, so a refused file stops the emptying
    // while the bank is still whole.
    for (const QString& name : { recordPath, blockMapPath, loopPath }) {
        if (VolumeFile::inspect(name, &why) == VolumeFile::State::Refused)
            return failed(Failure::WriteFailed, why);
    }
    auto exists = [](const QString& path) { return VolumeFile::inspect(path) != VolumeFile::State::Missing; };
    hadLoop = exists(loopPath);
    if (!newRecord && !newBlockMap && !exists(recordPath) && !exists(blockMapPath)) {
        return {}; // only the loop goes: one removal, which cannot be cut in half, no note
    }
    // Both objects are made even without new content. One that was never created has an empty
    // tempPath(), which apply() takes as an order to remove the old file.
    record = std::make_unique<SafeFile::StagedFile>(recordPath);
    blockMap = std::make_unique<SafeFile::StagedFile>(blockMapPath);
    if (newRecord && !(record->create(&why) && record->write(*newRecord, &why) && record->sync(&why)))
        return failed(Failure::WriteFailed, QStringLiteral("cannot write %1: %2").arg(code, why));
    step(BankWriter::Step::RecordStaged);
    if (newBlockMap && !(blockMap->create(&why) && blockMap->write(*newBlockMap, &why) && blockMap->sync(&why)))
        return failed(Failure::WriteFailed, QStringLiteral("cannot write %1: %2").arg(code, why));
    step(BankWriter::Step::BlockMapStaged);
    // Keeps the old content so that a rollback has something to put back. Where there is no old
    // content to read, no copy is created and its name in the note stays empty.
    auto saveCopy = [&](const QString& path, qint64 max, std::unique_ptr<SafeFile::StagedFile>& copy) {
        const std::optional<QByteArray> old = VolumeFile::read(path, max);
        copy = std::make_unique<SafeFile::StagedFile>(path);
        return !old || (copy->create(&why) && copy->write(*old, &why) && copy->sync(&why));
    };
    if (!saveCopy(recordPath, BankCommit::maxRecordBytes(), oldRecord)
        || !saveCopy(blockMapPath, BankCommit::maxBlockMapBytes(), oldBlockMap))
        return failed(Failure::WriteFailed, QStringLiteral("cannot write %1: %2").arg(code, why));
    // The note holds file names without their folder, and an empty name for a file that was not
    // staged.
    auto bare = [](const std::unique_ptr<SafeFile::StagedFile>& f) { return QFileInfo(f->tempPath()).fileName(); };
    note = BankCommit::Note {};
    note.record = bare(record);
    note.blockMap = bare(blockMap);
    note.oldRecord = bare(oldRecord);
    note.oldBlockMap = bare(oldBlockMap);
    // The two prints describe the loop after and before the change: none afterwards, and the
    // present loop's fingerprint, if there is one, before.
    note.loopPrint = BankCommit::kNoLoop;
    note.oldLoopPrint = hadLoop ? BankCommit::fingerprint(loopPath) : BankCommit::kNoLoop;
    return {};
}

// Meaningful only after stage(), which sets `record` once more than the loop's removal is at
// stake.
bool Emptying::needsNote() const
{
    return record != nullptr;
}

// Run it after a successful stage() and, when needsNote() is true, after the note has been
// written, because the recovery of a half-done change works from that note.
Result Emptying::apply(const BankWriter::StepHook& hook)
{
    QString why;
    auto step = [&](BankWriter::Step s) {
        if (hook)
            hook(s);
    };
    const QString recordPath = VolumeLayout::recordPath(folder, code);
    const QString blockMapPath = VolumeLayout::blockMapPath(folder);
    const QString loopPath = VolumeLayout::loopPath(folder);
    // A file that is already gone counts as removed, so a bank lacking one of its files can still
    // be emptied.
    auto removeOld = [&](const QString& path) {
        if (VolumeFile::inspect(path) != VolumeFile::State::Missing && !LocalPath::remove(path)) {
            why = QStringLiteral("cannot remove it");
            return false;
        }
        return true;
    };
    if (!needsNote()) {
        // One removal, without a note: the history's door is here.
        HistoryLog::BankState after = HistoryLog::stateOf(folder, code);
        after.loopBytes = -1;
        after.loopMtimeNs = 0;
        // The history must be told while the loop still exists, and its refusal keeps the loop in
        // place. The flags and the -1 bytes say that the loop alone goes.
        if (hadLoop && !HistoryRecorder::beforeChange(folder, code, { true, false, false }, after, &why))
            return failed(Failure::WriteFailed, why);
        if (hadLoop && !removeOld(loopPath))
            return failed(Failure::WriteFailed, QStringLiteral("cannot remove %1's loop").arg(code));
        SafeFile::syncFolder(folder);
        return {};
    }
    // A step that fails: the note settles the bank now, or, when that fails too, at the next
    // visit; its files stay for it.
    auto settle = [&](const QString& path) {
        qCDebug(lcDevice) << "emptying stopped at" << path << why;
        const QString cause = QStringLiteral("cannot write %1: %2").arg(code, why);
        QString settleWhy;
        // Finishes the change when forwardOnly is set and rolls it back otherwise. Either way the
        // caller gets a failure carrying the first cause, which is why the settling writes its own
        // text to settleWhy.
        const BankCommit::Outcome outcome = forwardOnly ? BankCommit::finish(folder, code, note, &settleWhy)
                                                        : BankCommit::rollBack(folder, code, note, &settleWhy);
        if (outcome == BankCommit::Outcome::Failed) {
            qCWarning(lcDevice) << "cannot settle the emptying of" << folder << settleWhy
                                << "- left for the next visit";
            keepAll();
        }
        return failed(Failure::WriteFailed, cause);
    };
    // No staged file means the old record is removed; otherwise the staged one takes its place.
    // The block map below follows the same rule.
    if (record->tempPath().isEmpty() ? !removeOld(recordPath) : !record->commit(&why))
        return settle(recordPath);
    step(BankWriter::Step::RecordInPlace);
    if (blockMap->tempPath().isEmpty() ? !removeOld(blockMapPath) : !blockMap->commit(&why))
        return settle(blockMapPath);
    step(BankWriter::Step::BlockMapInPlace);
    // The loop goes last: until then the note can still put the old bank back.
    if (hadLoop && !removeOld(loopPath))
        return settle(loopPath);
    SafeFile::syncFolder(folder);
    step(BankWriter::Step::LoopInPlace);
    return {};
}

// Tells the staged files to stay on the volume when this object goes, since a note left behind
// still names them. Pointers are null where stage() returned early.
void Emptying::keepAll()
{
    for (auto* f : { record.get(), blockMap.get(), oldRecord.get(), oldBlockMap.get() })
        if (f)
            f->keep();
}

// Takes no lock and settles no earlier write: the caller must have done both, as clearBank does.
Result clearLocked(const QString& bankFolder, const QString& code, const std::optional<QByteArray>& record,
    const std::optional<QByteArray>& blockMap, const BankWriter::StepHook& hook)
{
    // The same commit as a write (BankCommit): the new files and copies of the old ones
    // staged, a note, then the renames, the loop's removal last. A stop anywhere leaves the
    // bank old or emptied, never the old record beside no loop.
    Emptying e;
    e.folder = bankFolder;
    e.code = code;
    if (Result r = e.stage(record, blockMap, hook); !r.ok())
        return r;
    QString why;
    // By now every file the note names is staged and synced. If the note cannot be written,
    // whatever exists of it is removed, and the bank's live files are still the old ones.
    if (e.needsNote() && !BankCommit::writeNote(bankFolder, e.note, &why, BankWriter::noteHook(hook))) {
        BankCommit::removeNote(bankFolder);
        return failed(Failure::WriteFailed, QStringLiteral("cannot write %1: %2").arg(code, why));
    }
    if (e.needsNote() && hook)
        hook(BankWriter::Step::Synced);
    // A failure returns without removing the note, because apply() has already settled the bank or
    // left the note for the next visit.
    if (Result r = e.apply(hook); !r.ok())
        return r;
    if (e.needsNote()) {
        BankCommit::removeNote(bankFolder);
        if (hook)
            hook(BankWriter::Step::NoteRemoved);
    }
    return {};
}

Result clearBank(const QString& volumeRoot, const QString& code, const std::optional<QByteArray>& record,
    const std::optional<QByteArray>& blockMap, const BankWriter::StepHook& hook)
{
    const HistoryRecorder::Scope historyScope(QStringLiteral("clear"));
    HeldLocks held;
    if (Result r = lockInOrder(volumeRoot, { code }, QString(), &held); !r.ok())
        return r;
    const QString folder = VolumeLayout::bankFolderPath(volumeRoot, code);
    QString why;
    // Must come after the lock and before stage(), which takes the files it finds as the old state
    // to return to. A half-finished earlier write would otherwise be saved as that state.
    if (!BankRepair::settleForWrite(volumeRoot, folder, code, &why))
        return failed(
            Failure::WriteFailed, QStringLiteral("an earlier write of %1 could not be finished: %2").arg(code, why));
    return clearLocked(folder, code, record, blockMap, hook);
}

namespace {

    using BankRepair::kStagingLock;
    using BankRepair::kStagingPrefix;

    // Only the plain files directly inside: a link is removed as a link, never followed.
    void emptyAndRemove(const QString& folder)
    {
        // Folders are not listed and so stay. The lock file is skipped because the lock is still
        // held at this point; the destructor deals with it and with the folder itself.
        const QStringList names = LocalPath::entries(folder, LocalPath::Entries::NonFolders);
        for (const QString& name : names) {
            if (name != kStagingLock)
                ::unlink(LocalPath::encode(folder + QLatin1Char('/') + name).constData());
        }
    }

} // namespace

StagingFolder::StagingFolder(QString volumeRoot)
    : m_root(std::move(volumeRoot))
{
}

// The order matters: files first, then the lock, then the folder, which can be removed only once
// it is empty. An empty m_path means that create() made no folder.
StagingFolder::~StagingFolder()
{
    if (m_path.isEmpty())
        return;
    emptyAndRemove(m_path);
    m_lock.reset(); // removes the lock file
    ::unlink(LocalPath::encode(m_path + QLatin1Char('/') + kStagingLock).constData());
    LocalPath::removeFolder(m_path);
}

bool StagingFolder::create(QString* why)
{
    // mkdtemp replaces the six X in this buffer with a unique ending and creates the folder, so
    // `pattern` holds the real path afterwards. The lock can only follow, as its file lies inside
    // that folder.
    QByteArray pattern = LocalPath::encode(m_root + QLatin1Char('/') + kStagingPrefix + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(pattern.data())) {
        if (why)
            *why = QStringLiteral("cannot make room on the pedal for the restore: %1")
                       .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_path = LocalPath::decode(pattern);
    m_lock = std::make_unique<BankLock>(
        BankLock::OnFile { m_path + QLatin1Char('/') + kStagingLock, QStringLiteral("a restore") });
    if (!m_lock->tryAcquire()) {
        if (why)
            *why = QStringLiteral("another restore is using the room it made on the pedal; try again");
        return false;
    }
    return true;
}

// Use it only after create() succeeded, and with a name without a slash, since the cleanup reaches
// only files directly inside. restore() therefore joins bank code and file name with a dot.
QString StagingFolder::filePath(const QString& name) const
{
    return m_path + QLatin1Char('/') + name;
}

void sweepStaging(const QString& volumeRoot)
{
    BankRepair::sweepStaging(volumeRoot);
}

} // namespace BankLibrary::work
