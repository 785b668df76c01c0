#include "BankWriter.h"

#include "BankCommit.h"
#include "BankFolder.h"
#include "BankLock.h"
#include "BankRepair.h"
#include "formats/BlockMap.h"
#include "formats/VolumeLayout.h"
#include "platform/LocalPath.h"
#include "platform/Logging.h"
#include "platform/VolumeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace {

// A saved copy of the old record or block map, kept until the bank is whole again. None:
// there was no old file, or none the format can hold (a larger one is not the pedal's, and
// reading it whole would cost its size in memory); a roll-back then removes the new one.
// Synced here unless `sync` is false (the caller syncs the volume).
std::unique_ptr<SafeFile::StagedFile> saveCopy(
    const QString& path, qint64 maxBytes, QString* error, bool* ok, bool sync = true)
{
    *ok = true;
    QString why;
    VolumeFile::State state = VolumeFile::State::Missing;
    const std::optional<QByteArray> old = VolumeFile::read(path, maxBytes, &why, &state);
    if (state == VolumeFile::State::Missing)
        return nullptr;
    if (!old) {
        qCWarning(lcDevice).noquote() << "no saved copy of the old file:" << why;
        return nullptr;
    }
    auto copy = std::make_unique<SafeFile::StagedFile>(path);
    *ok = copy->create(error) && copy->write(*old, error);
    if (*ok && sync)
        *ok = copy->sync(error);
    else if (*ok)
        copy->setOrdinaryPermissions();
    return copy;
}

BankWriter::Failure failureOfLock(BankLock::Failure lock)
{
    switch (lock) {
    case BankLock::Failure::Busy:
        return BankWriter::Failure::Locked;
    case BankLock::Failure::ReadOnly:
        return BankWriter::Failure::ReadOnly;
    case BankLock::Failure::NotPermitted:
        return BankWriter::Failure::NotPermitted;
    case BankLock::Failure::Gone:
        return BankWriter::Failure::Gone;
    case BankLock::Failure::None:
    case BankLock::Failure::Io:
        break;
    }
    return BankWriter::Failure::Io;
}

QString bareName(const SafeFile::StagedFile* f)
{
    return f ? QFileInfo(f->tempPath()).fileName() : QString();
}

} // namespace

QString BankWriter::stepName(Step step)
{
    switch (step) {
    case Step::Prepared:
        return QStringLiteral("Prepared");
    case Step::RecordStaged:
        return QStringLiteral("RecordStaged");
    case Step::BlockMapStaged:
        return QStringLiteral("BlockMapStaged");
    case Step::Synced:
        return QStringLiteral("Synced");
    case Step::RecordInPlace:
        return QStringLiteral("RecordInPlace");
    case Step::BlockMapInPlace:
        return QStringLiteral("BlockMapInPlace");
    case Step::LoopInPlace:
        return QStringLiteral("LoopInPlace");
    case Step::HistorySynced:
        return QStringLiteral("HistorySynced");
    case Step::HistoryComplete:
        return QStringLiteral("HistoryComplete");
    case Step::NoteCreated:
        return QStringLiteral("NoteCreated");
    case Step::NoteWritten:
        return QStringLiteral("NoteWritten");
    case Step::NoteSynced:
        return QStringLiteral("NoteSynced");
    case Step::NoteInPlace:
        return QStringLiteral("NoteInPlace");
    case Step::NoteRemoved:
        return QStringLiteral("NoteRemoved");
    }
    return QString();
}

BankCommit::NoteHook BankWriter::noteHook(const StepHook& hook)
{
    if (!hook)
        return {};
    return [hook](BankCommit::NoteStep s) {
        switch (s) {
        case BankCommit::NoteStep::HistorySynced:
            return hook(Step::HistorySynced);
        case BankCommit::NoteStep::HistoryComplete:
            return hook(Step::HistoryComplete);
        case BankCommit::NoteStep::Created:
            return hook(Step::NoteCreated);
        case BankCommit::NoteStep::Written:
            return hook(Step::NoteWritten);
        case BankCommit::NoteStep::Synced:
            return hook(Step::NoteSynced);
        case BankCommit::NoteStep::InPlace:
            return hook(Step::NoteInPlace);
        }
    };
}

std::optional<BankWriter::Step> BankWriter::stepNamed(const QString& name)
{
    for (Step s : { Step::Prepared, Step::RecordStaged, Step::BlockMapStaged, Step::Synced, Step::RecordInPlace,
             Step::BlockMapInPlace, Step::LoopInPlace, Step::HistorySynced, Step::HistoryComplete, Step::NoteCreated,
             Step::NoteWritten, Step::NoteSynced, Step::NoteInPlace, Step::NoteRemoved }) {
        if (stepName(s) == name)
            return s;
    }
    return std::nullopt;
}

BankWriter::BankWriter(QString bankFolder, QString code)
    : m_folder(std::move(bankFolder))
    , m_code(std::move(code))
{
}

BankWriter::~BankWriter()
{
    if (!m_committed)
        discard();
}

qint64 BankWriter::systemFreeSpace(const QString& path)
{
    // The bank folder may not exist yet: ask about the nearest folder that does. Asked on the
    // path's own bytes (QStorageInfo would look for a root that is not UTF-8 under another name).
    QString at = path;
    while (LocalPath::kind(at) != LocalPath::Kind::Folder) {
        const QString up = QFileInfo(at).absolutePath();
        if (up == at)
            return -1;
        at = up;
    }
    struct statvfs fs { };
    if (::statvfs(LocalPath::encode(at).constData(), &fs) != 0)
        return -1;
    return static_cast<qint64>(fs.f_bavail) * static_cast<qint64>(fs.f_frsize);
}

QString BankWriter::noSpaceText(qint64 needed, qint64 available)
{
    constexpr qint64 kMB = 1024 * 1024;
    const qint64 missing = std::max<qint64>(needed - std::max<qint64>(available, 0), 1);
    return QStringLiteral("No space left on the pedal: %1 MB more are needed").arg((missing + kMB - 1) / kMB);
}

bool BankWriter::prepare(qint64 loopFileBytes, Error* error)
{
    auto refuse = [&](Failure code, const QString& text) {
        if (error)
            *error = Error { code, text };
        discard();
        return false;
    };
    m_lock = std::make_unique<BankLock>(QFileInfo(m_folder).absolutePath(), m_code);
    BankLock::Error locked;
    if (!m_lock->acquire(m_lockTimeoutMs >= 0 ? m_lockTimeoutMs : BankLock::defaultTimeoutMs(), &locked)) {
        m_lock.reset();
        if (error)
            *error = Error { failureOfLock(locked.code), locked.text };
        return false;
    }
    QString why;
    const BankFolder::Kind kind = BankFolder::inspect(m_folder, &why);
    if (kind == BankFolder::Kind::Foreign)
        return refuse(Failure::Foreign, why);
    // Leftovers of writes that never finished are cleared first: an unfinished commit of this
    // bank must be settled before a new one starts, and their temporaries must not count as
    // used space below.
    const QString root = QFileInfo(m_folder).absolutePath();
    if (kind == BankFolder::Kind::Real && !BankRepair::settleForWrite(root, m_folder, m_code, &why))
        return refuse(
            Failure::Unfinished, QStringLiteral("an earlier write of %1 could not be finished: %2").arg(m_code, why));
    BankRepair::repairVolume(root, m_code);
    // The bank's own names are replaced by renames, which never write through them; but what
    // stands there is read (the saved copies, the loop's fingerprint) and a name that is a
    // link, a FIFO or a hard link is no file the pedal made.
    if (kind == BankFolder::Kind::Real) {
        for (const QString& name : { VolumeLayout::recordPath(m_folder, m_code), VolumeLayout::blockMapPath(m_folder),
                 VolumeLayout::loopPath(m_folder) }) {
            if (VolumeFile::inspect(name, &why) == VolumeFile::State::Refused)
                return refuse(Failure::Foreign, why);
        }
    }

    const qint64 blockMapBytes = BlockMap::blockCount(
        static_cast<std::uint32_t>(std::min<qint64>(std::max<qint64>(loopFileBytes, 0), 0xFFFFFFFFll)));
    // The new files live beside the old ones until the renames, and the old record and block
    // map are copied as well.
    const qint64 needed = loopFileBytes + 2 * (static_cast<qint64>(TrackRecord::kSize) + blockMapBytes) + kSpaceMargin;
    const qint64 available = m_freeSpace ? m_freeSpace(m_folder) : systemFreeSpace(m_folder);
    if (available >= 0 && available < needed)
        return refuse(Failure::NoSpace, noSpaceText(needed, available));

    if (kind == BankFolder::Kind::Missing) {
        // Only the bank folder itself is made: a missing volume root means the pedal is gone.
        if (!LocalPath::makeFolder(m_folder) || !BankFolder::isReal(m_folder)) {
            failedIo(error, QStringLiteral("cannot create the folder of %1 on the pedal").arg(m_code));
            discard();
            return false;
        }
        m_createdFolder = true;
    }

    m_loop = std::make_unique<SafeFile::StagedFile>(VolumeLayout::loopPath(m_folder));
    if (!m_loop->create(&why, &m_loopFd)) {
        failedIo(error, why);
        discard();
        return false;
    }
    step(Step::Prepared);
    return true;
}

QString BankWriter::stagedLoopPath() const
{
    return m_loop ? m_loop->tempPath() : QString();
}

bool BankWriter::sealStagedLoop(Error* error)
{
    QString why;
    if (m_loopFd < 0) {
        if (error)
            *error = Error { Failure::NothingStaged, QStringLiteral("no loop staged") };
        return false;
    }
    // Temporaries are created readable by the owner only; the pedal's loop is an ordinary file.
    ::fchmod(m_loopFd, 0644);
    const bool synced = SafeFile::syncDescriptor(m_loopFd, &why);
    const QByteArray print = synced ? BankCommit::fingerprint(m_loopFd) : QByteArray();
    closeLoopDescriptor();
    if (!synced || print.isEmpty()) {
        failedIo(error, synced ? QStringLiteral("cannot read back the new loop") : why);
        return false;
    }
    m_sealedLoopPrint = print;
    return true;
}

void BankWriter::closeLoopDescriptor()
{
    if (m_loopFd >= 0)
        ::close(std::exchange(m_loopFd, -1));
}

bool BankWriter::commit(const TrackRecord& record, Error* error)
{
    if (!m_loop || m_loop->tempPath().isEmpty()) {
        if (error)
            *error = Error { Failure::NothingStaged, QStringLiteral("no loop staged") };
        return false;
    }
    closeLoopDescriptor();
    QString why;
    auto fail = [&] {
        failedIo(error, why);
        discard();
        return false;
    };

    m_record = std::make_unique<SafeFile::StagedFile>(VolumeLayout::recordPath(m_folder, m_code));
    if (!m_record->create(&why) || !m_record->write(m_recordBytes ? *m_recordBytes : record.toBytes(), &why))
        return fail();
    step(Step::RecordStaged);

    m_blockMap = std::make_unique<SafeFile::StagedFile>(VolumeLayout::blockMapPath(m_folder));
    const bool stagesBlockMap = !m_withoutBlockMap;
    if (stagesBlockMap && !m_blockMap->create(&why))
        return fail();
    if (stagesBlockMap
        && !m_blockMap->write(m_blockMapBytes ? *m_blockMapBytes : BlockMap::forAudioBytes(record.totaltime()), &why))
        return fail();
    step(Step::BlockMapStaged);

    bool ok = true;
    m_oldRecord = saveCopy(m_record->finalPath(), BankCommit::maxRecordBytes(), &why, &ok, !m_volumeSync);
    if (!ok)
        return fail();
    m_oldBlockMap = saveCopy(m_blockMap->finalPath(), BankCommit::maxBlockMapBytes(), &why, &ok, !m_volumeSync);
    if (!ok)
        return fail();
    if (m_volumeSync) {
        for (SafeFile::StagedFile* f : { m_loop.get(), m_record.get(), m_blockMap.get() })
            if (!f->tempPath().isEmpty())
                f->setOrdinaryPermissions();
        if (!SafeFile::syncVolume(m_folder, &why))
            return fail();
    } else if ((m_sealedLoopPrint.isEmpty() && !m_loop->sync(&why)) || !m_record->sync(&why)
        || (stagesBlockMap && !m_blockMap->sync(&why))) {
        return fail();
    }

    // From the note on, the bank's state is described on the volume itself: a kill or a pull
    // between the renames is finished (or undone) by whoever touches the bank next.
    const QString oldLoop = m_loop->finalPath();
    const bool hadLoop = VolumeFile::inspect(oldLoop) != VolumeFile::State::Missing;
    BankCommit::Note note { bareName(m_record.get()), bareName(m_blockMap.get()), bareName(m_loop.get()),
        bareName(m_oldRecord.get()), bareName(m_oldBlockMap.get()), false,
        m_sealedLoopPrint.isEmpty() ? BankCommit::fingerprint(m_loop->tempPath()) : m_sealedLoopPrint,
        hadLoop ? BankCommit::fingerprint(oldLoop) : BankCommit::kNoLoop, {}, {}, false };
    if (!BankCommit::writeNote(m_folder, note, &why, noteHook(m_hook))) {
        BankCommit::removeNote(m_folder);
        return fail();
    }
    step(Step::Synced);

    // A failed rename: undo at once. Should the undo fail as well, the note, the staged files
    // and the saved copies stay for the next visitor; nothing of them is removed here.
    auto undo = [&] {
        QString undoWhy;
        if (BankCommit::rollBack(m_folder, m_code, note, &undoWhy) == BankCommit::Outcome::Failed) {
            qCWarning(lcDevice) << "cannot undo the write of" << m_folder << undoWhy << "- left for the next visit";
            for (auto* kept :
                { m_loop.get(), m_record.get(), m_blockMap.get(), m_oldRecord.get(), m_oldBlockMap.get() })
                if (kept)
                    kept->keep();
            m_createdFolder = false;
        }
        return fail();
    };
    if (!m_record->commit(&why))
        return undo();
    step(Step::RecordInPlace);
    if (stagesBlockMap && !m_blockMap->commit(&why))
        return undo();
    step(Step::BlockMapInPlace);
    if (!m_loop->commit(&why))
        return undo();
    // A bank that is to have no block map loses its old one last: a stop just before leaves a
    // whole bank that only keeps a block map it did not have (which nothing in Brumo reads).
    if (!stagesBlockMap && VolumeFile::inspect(m_blockMap->finalPath()) == VolumeFile::State::Plain)
        LocalPath::remove(m_blockMap->finalPath());
    SafeFile::syncFolder(m_folder);
    step(Step::LoopInPlace);
    // The bank is whole: the note goes, then the saved copies.
    BankCommit::removeNote(m_folder);
    m_oldRecord.reset();
    m_oldBlockMap.reset();
    m_committed = true;
    m_lock.reset();
    qCDebug(lcDevice) << "create file sucess" << m_loop->finalPath();
    return true;
}

void BankWriter::failedIo(Error* error, const QString& text) const
{
    if (!error)
        return;
    // Told from the volume's state, not from the words of the failed call.
    const QString root = QFileInfo(m_folder).absolutePath();
    Failure code = Failure::Io;
    if (LocalPath::kind(root) != LocalPath::Kind::Folder)
        code = Failure::Gone;
    else if (struct statvfs fs {}; ::statvfs(LocalPath::encode(root).constData(), &fs) == 0 && (fs.f_flag & ST_RDONLY))
        code = Failure::ReadOnly;
    *error = Error { code, text };
}

void BankWriter::discard()
{
    closeLoopDescriptor();
    m_sealedLoopPrint.clear();
    for (auto* staged : { m_loop.get(), m_record.get(), m_blockMap.get(), m_oldRecord.get(), m_oldBlockMap.get() }) {
        if (staged)
            staged->discard();
    }
    if (m_createdFolder && !m_committed) {
        LocalPath::removeFolder(m_folder); // only when empty
        m_createdFolder = false;
    }
    m_lock.reset();
}
