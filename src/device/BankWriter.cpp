#include "BankWriter.h"

#include "BankFolder.h"
#include "BankLock.h"
#include "VolumeLayout.h"
#include "platform/Logging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>

namespace {

void setError(QString* error, const QString& why)
{
    if (error)
        *error = why;
}

// A temporary of an earlier import that never finished (the pedal was pulled out mid-write)
// is swept once it has not been touched for this long; a younger one may belong to an import
// still running elsewhere.
constexpr qint64 kStaleSeconds = 10 * 60;

// The old record or block map, kept under a temporary name until the new loop is in place.
struct Undo {
    QString path;
    std::unique_ptr<SafeFile::StagedFile> copy; // none: there was no old file
};

bool stageUndo(Undo& undo, QString* error)
{
    if (!QFileInfo(undo.path).isFile())
        return true;
    QFile old(undo.path);
    if (!old.open(QIODevice::ReadOnly)) {
        setError(error, old.errorString());
        return false;
    }
    const QByteArray bytes = old.readAll();
    undo.copy = std::make_unique<SafeFile::StagedFile>(undo.path);
    return undo.copy->create(error) && undo.copy->write(bytes, error) && undo.copy->sync(error);
}

void restore(Undo& undo)
{
    if (undo.copy) {
        QString why;
        if (!undo.copy->commit(&why))
            qCWarning(lcDevice) << "cannot put back" << undo.path << why;
    } else {
        QFile::remove(undo.path);
    }
}

} // namespace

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
    // The bank folder may not exist yet: ask about the nearest folder that does.
    QFileInfo at(path);
    while (!at.exists() && !at.isRoot() && at.absolutePath() != at.absoluteFilePath())
        at = QFileInfo(at.absolutePath());
    const QStorageInfo storage(at.absoluteFilePath());
    if (!storage.isValid())
        return -1;
    return storage.bytesAvailable();
}

bool BankWriter::prepare(qint64 loopFileBytes, QString* error)
{
    m_lock = std::make_unique<BankLock>(QFileInfo(m_folder).absolutePath(), m_code);
    if (!m_lock->acquire(m_lockTimeoutMs >= 0 ? m_lockTimeoutMs : BankLock::defaultTimeoutMs(), error)) {
        m_lock.reset();
        return false;
    }
    const qint64 blockMapBytes = TrackRecord::blockCount(
        static_cast<std::uint32_t>(std::min<qint64>(std::max<qint64>(loopFileBytes, 0), 0xFFFFFFFFll)));
    // The new files live beside the old ones until the renames, and the old record and block
    // map are copied as well.
    const qint64 needed = loopFileBytes + 2 * (static_cast<qint64>(TrackRecord::kSize) + blockMapBytes) + kSpaceMargin;
    const qint64 available = m_freeSpace ? m_freeSpace(m_folder) : systemFreeSpace(m_folder);
    if (available >= 0 && available < needed) {
        setError(error, QStringLiteral("%1 bytes needed on the volume, %2 free").arg(needed).arg(available));
        return false;
    }

    QString why;
    switch (BankFolder::inspect(m_folder, &why)) {
    case BankFolder::Kind::Real:
        break;
    case BankFolder::Kind::Foreign:
        setError(error, why);
        return false;
    case BankFolder::Kind::Missing:
        // Only the bank folder itself is made: a missing volume root means the pedal is gone.
        if (!QDir().mkdir(m_folder) || !BankFolder::isReal(m_folder)) {
            setError(error, QStringLiteral("cannot create %1").arg(m_folder));
            return false;
        }
        m_createdFolder = true;
        break;
    }

    // Leftovers of an import cut off by a disconnection: ".LOOPER.WAV.Ab12Cd" and the like.
    static const QRegularExpression temporary(
        QStringLiteral("^\\.(LOOPER\\.WAV|SYS\\.SYS|BANK\\d+\\.INF)\\.[A-Za-z0-9]{6}$"));
    const QDateTime staleBefore = QDateTime::currentDateTimeUtc().addSecs(-kStaleSeconds);
    const QFileInfoList entries = QDir(m_folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& e : entries) {
        if (temporary.match(e.fileName()).hasMatch() && e.lastModified().toUTC() < staleBefore) {
            qCDebug(lcDevice) << "removing stale temporary" << e.absoluteFilePath();
            QFile::remove(e.absoluteFilePath());
        }
    }

    m_loop = std::make_unique<SafeFile::StagedFile>(VolumeLayout::loopPath(m_folder));
    if (!m_loop->create(error)) {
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

bool BankWriter::commit(const TrackRecord& record, QString* error)
{
    if (!m_loop || m_loop->tempPath().isEmpty()) {
        setError(error, QStringLiteral("no loop staged"));
        return false;
    }
    auto fail = [&] {
        discard();
        return false;
    };

    m_record = std::make_unique<SafeFile::StagedFile>(VolumeLayout::recordPath(m_folder, m_code));
    if (!m_record->create(error) || !m_record->write(record.toBytes(), error))
        return fail();
    step(Step::RecordStaged);

    m_blockMap = std::make_unique<SafeFile::StagedFile>(VolumeLayout::blockMapPath(m_folder));
    if (!m_blockMap->create(error) || !m_blockMap->write(TrackRecord::blockMap(record.totaltime()), error))
        return fail();
    step(Step::BlockMapStaged);

    Undo oldRecord { m_record->finalPath(), nullptr };
    Undo oldBlockMap { m_blockMap->finalPath(), nullptr };
    if (!stageUndo(oldRecord, error) || !stageUndo(oldBlockMap, error))
        return fail();
    if (!m_loop->sync(error) || !m_record->sync(error) || !m_blockMap->sync(error))
        return fail();
    step(Step::Synced);

    if (!m_record->commit(error))
        return fail();
    step(Step::RecordInPlace);
    if (!m_blockMap->commit(error)) {
        restore(oldRecord);
        return fail();
    }
    step(Step::BlockMapInPlace);
    if (!m_loop->commit(error)) {
        restore(oldBlockMap);
        restore(oldRecord);
        SafeFile::syncFolder(m_folder);
        return fail();
    }
    step(Step::LoopInPlace);
    SafeFile::syncFolder(m_folder);
    m_committed = true;
    m_lock.reset();
    qCDebug(lcDevice) << "create file sucess" << m_loop->finalPath();
    return true;
}

void BankWriter::discard()
{
    for (auto* staged : { m_loop.get(), m_record.get(), m_blockMap.get() }) {
        if (staged)
            staged->discard();
    }
    if (m_createdFolder && !m_committed) {
        QDir().rmdir(m_folder); // only when empty
        m_createdFolder = false;
    }
    m_lock.reset();
}
