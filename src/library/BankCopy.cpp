// The copy of one bank onto another, beside the swap (BankMove.cpp): an import whose loop is the
// source bank's, one BankWriter on the target, with the source read under its lock's shared form
// and the locks taken in bank order.
#include "BankLibrary.h"
#include "LibraryWork.h"
#include "device/BankCommit.h"
#include "device/BankFolder.h"
#include "device/BankLock.h"
#include "device/BankWriter.h"
#include "device/HistoryRecorder.h"
#include "formats/TrackRecord.h"
#include "formats/VolumeLayout.h"
#include "platform/LocalPath.h"
#include "platform/VolumeFile.h"

#include <QFile>
#include <optional>

namespace BankLibrary {

using namespace work;

Result copy(const QString& volumeRoot, const QString& from, const QString& to, const Options& options)
{
    const HistoryRecorder::Scope historyScope(QStringLiteral("copy"));
    const std::optional<QStringList> table = tableCodes(volumeRoot);
    if (!table)
        return unreadablePedal(volumeRoot);
    if (Result r = unknownBanks({ from, to }, *table); !r.ok())
        return r;
    // Tested after the codes, so an unknown bank named twice still fails, and before any lock,
    // since source and target would then ask for the same bank's lock.
    if (from == to)
        return {};
    sweepStaging(volumeRoot);
    const QString source = VolumeLayout::bankFolderPath(volumeRoot, from);
    const QString target = VolumeLayout::bankFolderPath(volumeRoot, to);
    QString why;
    // A source folder that is not a real one gets the same answer as a missing loop file below.
    if (BankFolder::inspect(source, &why) != BankFolder::Kind::Real)
        return failed(Failure::NoLoop, QStringLiteral("%1 holds no loop").arg(from));

    // Locks in bank order: the source's shared form before or after the target's writer.
    const bool sourceFirst = VolumeLayout::bankNumber(from) < VolumeLayout::bankNumber(to);
    // Optional because it is taken at one of two points, yet has to be held until the function
    // returns, past the writer's commit.
    std::optional<BankLock> sourceLock;
    auto lockSource = [&]() -> Result {
        sourceLock.emplace(volumeRoot, from);
        BankLock::Error locked;
        if (!sourceLock->acquireShared(BankLock::defaultTimeoutMs(), &locked))
            return failed(failureOf(locked.code), locked.text);
        return {};
    };
    // BANK3 to BANK7 locks the source here and prepares the target after; BANK7 to BANK3 prepares
    // the target first. Two copies in opposite directions thus ask for the locks in the same
    // order, and neither can hold the one the other waits for.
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
    // Used for the writer's preparation and as the divisor of the progress; the copy itself asks
    // for the size again, by then under the source's lock.
    const qint64 loopBytes = in.size();

    BankWriter writer(target, to);
    writer.setStepHook(options.writerHook);
    if (options.freeSpace)
        writer.setFreeSpaceQuery(options.freeSpace);
    BankWriter::Error refused;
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
    QFile out;
    if (!LocalPath::openFile(out, writer.stagedLoopPath(), QIODevice::WriteOnly | QIODevice::Truncate))
        return failed(Failure::WriteFailed, QStringLiteral("cannot write %1: %2").arg(to, out.errorString()));
    // The copy fills the progress up to 0.95 and the commit is the rest: half the loop reports
    // 0.475. The divisor is at least 1, so an empty loop does not divide by zero.
    const CopyOutcome copied
        = copyBlocks(in, bankFileWords(from, VolumeLayout::kLoopFileName), out, to, in.size(), [&](qint64 done) {
              return keepGoing(options.progress,
                  0.95 * static_cast<double>(done) / static_cast<double>(std::max<qint64>(1, loopBytes)));
          });
    // Closed before the commit, so that what QFile still buffers is in the staged file when the
    // writer takes it.
    out.close();
    if (copied.stopped)
        return Result { Failure::Stopped, kStopped };
    if (!copied.ok)
        return failed(Failure::WriteFailed, copied.why);
    if (blockMap)
        writer.setBlockMap(*blockMap);
    // A record carries the row of its bank, so the source's cannot go over unchanged: for a target
    // at index 6 of the table it is written with row 6. A source whose record could not be read
    // gives a default record with that row.
    const int row = static_cast<int>(table->indexOf(to));
    if (!writer.commit(withRow(record.value_or(TrackRecord()), row), &refused))
        return failed(failureOf(refused.code), QStringLiteral("cannot write %1: %2").arg(to, refused.text));
    keepGoing(options.progress, 1.0);
    return {};
}

} // namespace BankLibrary
