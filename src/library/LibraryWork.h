#pragma once

// What the library's operations share: rows and records, locks in bank order, the copy of a
// loop in blocks, and the write of a bank that is left without a loop.
#include "BankLibrary.h"
#include "device/BankCommit.h"
#include "device/BankLock.h"
#include "formats/TrackRecord.h"
#include "platform/SafeFile.h"

#include <QString>
#include <memory>
#include <optional>
#include <vector>

class QFileDevice;

namespace BankLibrary::work {

inline constexpr qint64 kBlock = 1 << 20;

Result failed(Failure failure, const QString& cause);
// The cause of Failure::Stopped.
inline const QString kStopped = QStringLiteral("stopped");
// The first of `codes` that is no bank of the table (its codes), named in one cause.
Result unknownBanks(const QStringList& codes, const QStringList& table);
// The volume root itself could not be listed.
Result unreadablePedal(const QString& volumeRoot);
using BankWork::failureOf;

inline bool keepGoing(const Progress& progress, double fraction)
{
    return !progress || progress(fraction);
}

// A bank file in the user's words: "BANK3's loop", "BANK3's record", "BANK3's block map".
QString bankFileWords(const QString& code, const QString& name);
// The text of an errno for a person.
QString errorWords(int error);

// The codes of the banks `list` shows, in table order; none when the root cannot be listed.
std::optional<QStringList> tableCodes(const QString& volumeRoot);
// The row a bank has among `codes` (its table) once `code` is there too: its place in bank order.
int rowAmong(const QStringList& codes, const QString& code);
// The record with `pos` written for `row`, the other bytes as they were.
TrackRecord withRow(const TrackRecord& record, int row);

// Copies `in` into `out` in blocks; `progress` gets the bytes done so far (false: stop).
struct CopyOutcome {
    bool ok = false;
    bool stopped = false;
    QString why;
};
// `from` and `to` are the user's words for the two (BANK1's loop, BANK3): they name them in
// a failure.
CopyOutcome copyBlocks(QFileDevice& in, const QString& from, QFileDevice& out, const QString& to, qint64 expected,
    const std::function<bool(qint64 done)>& progress);

// Both banks' locks (exclusive, or shared for `sharedCode`) taken in bank-number order, so that
// two operations on the same pair never wait for each other.
struct HeldLocks {
    std::vector<std::unique_ptr<BankLock>> locks;
};
Result lockInOrder(const QString& volumeRoot, const QStringList& exclusive, const QString& sharedCode, HeldLocks* held);

// One bank emptied through a commit note (BankCommit): its loop goes, its record and block map
// are replaced (none: without that file). stage() writes the new files and copies of the old
// ones and fills `note`; the caller writes the note (alone, or as one of a pair), then
// apply() renames and removes, the loop last. The caller holds the bank's lock.
struct Emptying {
    QString folder;
    QString code;
    bool hadLoop = false;
    // A failed step finishes the emptying rather than undoing it: the other bank of its pair
    // has changed already.
    bool forwardOnly = false;
    std::unique_ptr<SafeFile::StagedFile> record, blockMap, oldRecord, oldBlockMap;
    BankCommit::Note note;

    Result stage(const std::optional<QByteArray>& newRecord, const std::optional<QByteArray>& newBlockMap,
        const BankWriter::StepHook& hook);
    // Whether the emptying goes through a note: anything but a lone loop's removal.
    bool needsNote() const;
    Result apply(const BankWriter::StepHook& hook);
    // The staged files and copies now belong to the note on the volume.
    void keepAll();
};

// Leaves a bank with no loop and the given record and block map (none: without that file),
// as one step through its own note. The caller holds the bank's lock.
Result clearLocked(const QString& bankFolder, const QString& code, const std::optional<QByteArray>& record,
    const std::optional<QByteArray>& blockMap, const BankWriter::StepHook& hook);
// The same, taking the bank's lock and settling its leftovers first.
Result clearBank(const QString& volumeRoot, const QString& code, const std::optional<QByteArray>& record,
    const std::optional<QByteArray>& blockMap, const BankWriter::StepHook& hook);

// A restore's staging folder in the volume root: a hidden folder with a lock of its own, so a
// later operation can tell the folder of a live restore from one that a killed run left.
class StagingFolder {
public:
    explicit StagingFolder(QString volumeRoot);
    ~StagingFolder();
    bool create(QString* why);
    QString filePath(const QString& name) const;
    const QString& path() const { return m_path; }

private:
    QString m_root;
    QString m_path;
    std::unique_ptr<BankLock> m_lock;
};
// Removes the staging folders nobody holds.
void sweepStaging(const QString& volumeRoot);

} // namespace BankLibrary::work
