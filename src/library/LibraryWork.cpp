#include "LibraryWork.h"

#include "device/BankFolder.h"
#include "device/BankRepair.h"
#include "device/BankScan.h"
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

Result failed(Failure failure, const QString& cause)
{
    qCDebug(lcDevice).noquote() << cause;
    return Result { failure, cause };
}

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
    return failed(Failure::ReadFailed, QStringLiteral("cannot read the banks of %1").arg(volumeRoot));
}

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

TrackRecord withRow(const TrackRecord& record, int row)
{
    const TrackRecord positioned = TrackRecord::forImport(row, 0, QString());
    TrackRecord r = record;
    std::copy_n(positioned.infor.begin() + TrackRecord::kPosOffset, TrackRecord::kPosSize,
        r.infor.begin() + TrackRecord::kPosOffset);
    return r;
}

CopyOutcome copyBlocks(QFileDevice& in, const QString& from, QFileDevice& out, qint64 expected,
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
            outcome.why = QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString());
            return outcome;
        }
        done += n;
        if (done > expected)
            break;
        if (progress && !progress(done)) {
            outcome.stopped = true;
            outcome.why = QStringLiteral("stopped");
            return outcome;
        }
    }
    if (done != expected) {
        outcome.why = QStringLiteral("%1 changed size while it was copied").arg(from);
        return outcome;
    }
    if (!out.flush()) {
        outcome.why = QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString());
        return outcome;
    }
    outcome.ok = true;
    return outcome;
}

Result lockInOrder(const QString& volumeRoot, const QStringList& exclusive, const QString& sharedCode, HeldLocks* held)
{
    QStringList codes = exclusive;
    if (!sharedCode.isEmpty())
        codes.append(sharedCode);
    std::sort(codes.begin(), codes.end(), [](const QString& a, const QString& b) {
        return VolumeLayout::bankNumber(a).value_or(0) < VolumeLayout::bankNumber(b).value_or(0);
    });
    for (const QString& code : codes) {
        auto lock = std::make_unique<BankLock>(volumeRoot, code);
        BankLock::Error why;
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

Result clearLocked(const QString& bankFolder, const QString& code, const std::optional<QByteArray>& record,
    const std::optional<QByteArray>& blockMap, const BankWriter::StepHook& hook)
{
    QString why;
    auto step = [&](BankWriter::Step s) {
        if (hook)
            hook(s);
    };
    const BankFolder::Kind kind = BankFolder::inspect(bankFolder, &why);
    if (kind == BankFolder::Kind::Foreign)
        return failed(Failure::WriteFailed, why);
    if (kind == BankFolder::Kind::Missing) {
        if (!record && !blockMap)
            return {};
        if (!QDir().mkdir(bankFolder) || !BankFolder::isReal(bankFolder))
            return failed(Failure::WriteFailed, QStringLiteral("cannot create %1").arg(bankFolder));
    }
    const QString recordPath = VolumeLayout::recordPath(bankFolder, code);
    const QString blockMapPath = VolumeLayout::blockMapPath(bankFolder);
    const QString loopPath = VolumeLayout::loopPath(bankFolder);
    for (const QString& name : { recordPath, blockMapPath, loopPath }) {
        if (VolumeFile::inspect(name, &why) == VolumeFile::State::Refused)
            return failed(Failure::WriteFailed, why);
    }
    SafeFile::StagedFile newRecord(recordPath);
    SafeFile::StagedFile newBlockMap(blockMapPath);
    if (record && !(newRecord.create(&why) && newRecord.write(*record, &why) && newRecord.sync(&why)))
        return failed(Failure::WriteFailed, QStringLiteral("cannot write %1: %2").arg(bankFolder, why));
    step(BankWriter::Step::RecordStaged);
    if (blockMap && !(newBlockMap.create(&why) && newBlockMap.write(*blockMap, &why) && newBlockMap.sync(&why)))
        return failed(Failure::WriteFailed, QStringLiteral("cannot write %1: %2").arg(bankFolder, why));
    step(BankWriter::Step::Synced);
    // The loop goes first: the bank is empty from here on, whatever else stops.
    if (VolumeFile::inspect(loopPath) == VolumeFile::State::Plain && !QFile::remove(loopPath))
        return failed(Failure::WriteFailed, QStringLiteral("cannot remove %1").arg(loopPath));
    SafeFile::syncFolder(bankFolder);
    step(BankWriter::Step::LoopInPlace);
    if (record ? !newRecord.commit(&why) : (QFile::exists(recordPath) && !QFile::remove(recordPath)))
        return failed(Failure::WriteFailed, QStringLiteral("cannot write %1: %2").arg(recordPath, why));
    step(BankWriter::Step::RecordInPlace);
    if (blockMap ? !newBlockMap.commit(&why) : (QFile::exists(blockMapPath) && !QFile::remove(blockMapPath)))
        return failed(Failure::WriteFailed, QStringLiteral("cannot write %1: %2").arg(blockMapPath, why));
    SafeFile::syncFolder(bankFolder);
    step(BankWriter::Step::BlockMapInPlace);
    return {};
}

Result clearBank(const QString& volumeRoot, const QString& code, const std::optional<QByteArray>& record,
    const std::optional<QByteArray>& blockMap, const BankWriter::StepHook& hook)
{
    HeldLocks held;
    if (Result r = lockInOrder(volumeRoot, { code }, QString(), &held); !r.ok())
        return r;
    const QString folder = VolumeLayout::bankFolderPath(volumeRoot, code);
    QString why;
    if (!BankRepair::repairBank(folder, code, &why))
        return failed(
            Failure::WriteFailed, QStringLiteral("an earlier write of %1 could not be finished: %2").arg(code, why));
    return clearLocked(folder, code, record, blockMap, hook);
}

namespace {

    const QString kStagingPrefix = QStringLiteral(".brumo-restore.");
    const QString kStagingLock = QStringLiteral(".lock");

    bool isStagingName(const QString& name)
    {
        static const QRegularExpression pattern(QStringLiteral("^\\.brumo-restore\\.[A-Za-z0-9]{6}$"));
        return pattern.match(name).hasMatch();
    }

    // Only the plain files directly inside: a link is removed as a link, never followed.
    void emptyAndRemove(const QString& folder)
    {
        const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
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

StagingFolder::~StagingFolder()
{
    if (m_path.isEmpty())
        return;
    emptyAndRemove(m_path);
    m_lock.reset(); // removes the lock file
    ::unlink(LocalPath::encode(m_path + QLatin1Char('/') + kStagingLock).constData());
    QDir().rmdir(m_path);
}

bool StagingFolder::create(QString* why)
{
    QByteArray pattern = LocalPath::encode(m_root + QLatin1Char('/') + kStagingPrefix + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(pattern.data())) {
        if (why)
            *why = QStringLiteral("cannot create a folder in %1: %2")
                       .arg(m_root, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_path = LocalPath::decode(pattern);
    m_lock = std::make_unique<BankLock>(
        BankLock::OnFile { m_path + QLatin1Char('/') + kStagingLock, QStringLiteral("a restore") });
    if (!m_lock->tryAcquire()) {
        if (why)
            *why = QStringLiteral("cannot lock %1").arg(m_path);
        return false;
    }
    return true;
}

QString StagingFolder::filePath(const QString& name) const
{
    return m_path + QLatin1Char('/') + name;
}

void sweepStaging(const QString& volumeRoot)
{
    const QStringList names = QDir(volumeRoot).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!isStagingName(name))
            continue;
        const QString folder = volumeRoot + QLatin1Char('/') + name;
        struct stat st { };
        if (::lstat(LocalPath::encode(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        BankLock lock(BankLock::OnFile { folder + QLatin1Char('/') + kStagingLock, QStringLiteral("a restore") });
        if (!lock.tryAcquire())
            continue; // a restore that is still running
        emptyAndRemove(folder);
        lock.release();
        ::unlink(LocalPath::encode(folder + QLatin1Char('/') + kStagingLock).constData());
        if (QDir().rmdir(folder))
            qCInfo(lcDevice) << "removed what an interrupted restore left in" << folder;
    }
}

} // namespace BankLibrary::work
