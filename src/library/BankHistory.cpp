/*
 * Undoes and redoes changes to a pedal's banks, puts a single kept change back, and exports kept
 * loops. The undo and redo stacks are stored nowhere: each call reads the log again and replays
 * it. plan() picks the group to reverse and checks that its banks are still as that group left
 * them; the can and text methods stop there, while undo and redo pass the plan to apply(), which
 * writes through putContent(). These writes are logged as a group of their own, which is what
 * makes an undo redoable. Though const, plan() may delete log entries whose change never landed.
 */
#include "BankHistory.h"

#include "LibraryWork.h"
#include "device/BankFolder.h"
#include "device/BankLock.h"
#include "device/BankRepair.h"
#include "device/BankWriter.h"
#include "formats/PedalAudioFormat.h"
#include "formats/VolumeLayout.h"
#include "platform/LocalPath.h"
#include "platform/SafeFile.h"
#include "platform/VolumeFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

using HistoryLog::Entry;
using HistoryLog::Kept;
using HistoryLog::Kind;

namespace {

using BankLibrary::Failure;
using BankLibrary::Result;

// One step of Undo or Redo: the entries that share a group id, in the log's order. Kind, reversed
// group and operation are taken from the first entry, `newestId` from the last.
struct Group {
    QString id;
    Kind kind = Kind::Change;
    QString reverses;
    QString operation;
    std::vector<Entry> entries;
    QString newestId;
};

// The history's groups, oldest first, and which of them Undo and Redo would reverse: a change
// goes onto the undo stack and forgets the redo stack; an undo takes its group off the undo
// stack and goes onto the redo stack; a redo the other way round. A group that is no longer in
// the history (pruned) is simply not found.
struct Stacks {
    std::vector<Group> groups;
    std::vector<QString> undo;
    std::vector<QString> redo;
    // The pointer leads into `groups`, so it holds only while this Stacks lives and the vector is
    // not changed.
    const Group* find(const QString& id) const
    {
        for (const Group& g : groups)
            if (g.id == id)
                return &g;
        return nullptr;
    }
};

// Needs the entries oldest first. Changes A and B give undo [A, B]; an undo C of B gives undo [A],
// redo [C]; a redo D of C gives undo [A, D] and an empty redo. The stacks thus hold the group that
// acted last: the next undo reverses D, not B.
Stacks stacksOf(const std::vector<Entry>& entries)
{
    Stacks s;
    for (const Entry& e : entries) {
        // Looked up among all groups, so the entries of one group need not be neighbours in the
        // log; the group keeps the place of its first entry.
        auto it = std::find_if(s.groups.begin(), s.groups.end(), [&](const Group& g) { return g.id == e.group; });
        if (it == s.groups.end()) {
            s.groups.push_back(Group { e.group, e.kind, e.reverses, e.operation, {}, e.id });
            // push_back may move the vector's storage, so the iterator is taken anew.
            it = s.groups.end() - 1;
        }
        it->entries.push_back(e);
        it->newestId = e.id;
    }
    // An id that is not on the stack is passed over: the reversed group may have been pruned while
    // the undo that names it is still in the log.
    auto take = [](std::vector<QString>& stack, const QString& id) {
        const auto at = std::find(stack.begin(), stack.end(), id);
        if (at != stack.end())
            stack.erase(at);
    };
    for (const Group& g : s.groups) {
        switch (g.kind) {
        case Kind::Change:
            s.undo.push_back(g.id);
            s.redo.clear();
            break;
        case Kind::Undo:
            take(s.undo, g.reverses);
            s.redo.push_back(g.id);
            break;
        case Kind::Redo:
            take(s.redo, g.reverses);
            s.undo.push_back(g.id);
            break;
        }
    }
    return s;
}

// Each bank is named once, in the order of the entries: an import with entries for BANK3, BANK3
// and BANK4 gives "import of BANK3 and BANK4".
QString operationWords(const Group& g)
{
    QStringList banks;
    for (const Entry& e : g.entries)
        if (!banks.contains(e.bank))
            banks.append(e.bank);
    return QStringLiteral("%1 of %2").arg(g.operation, banks.join(QStringLiteral(" and ")));
}

QString bankFolder(const QString& volume, const QString& code)
{
    return VolumeLayout::bankFolderPath(volume, code);
}

std::optional<QByteArray> savedFile(const Entry& e, const QString& name, qint64 max)
{
    return VolumeFile::read(e.filePath(name), max);
}

QByteArray sha1(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

// The record put into `code`: the saved bytes, with the `pos` of its new row when it goes to
// another bank than its own.
QByteArray recordFor(const Entry& e, const QByteArray& saved, const QString& code, int row)
{
    // Too short to be decoded, a saved record goes back as it is even into another bank.
    if (code == e.bank || saved.size() < static_cast<qsizetype>(TrackRecord::kSize))
        return saved;
    // Only the start, which TrackRecord encodes, is written over; bytes the saved file holds after
    // it are carried along unchanged.
    QByteArray out = saved;
    const QByteArray head = BankLibrary::work::withRow(TrackRecord::fromBytes(saved), row).toBytes();
    out.replace(0, head.size(), head);
    return out;
}

// Only the record changes (a rename put back): under the bank's lock, through the door, by a
// rename of a staged file, as a rename writes it.
Result writeRecordOnly(const QString& folder, const QString& code, const std::optional<QByteArray>& bytes)
{
    using namespace BankLibrary::work;
    // The lock is made from the volume's root and the code, and the root is the parent of the
    // bank's folder.
    BankLock lock(QFileInfo(folder).absolutePath(), code);
    if (BankLock::Error locked; !lock.acquire(BankLock::defaultTimeoutMs(), &locked))
        return failed(failureOf(locked.code), locked.text);
    QString why;
    // Repaired under the lock and before the state is read, so the history notes a settled bank
    // and not a half-finished write.
    if (!BankRepair::repairBank(folder, code, &why) || !BankFolder::isReal(folder))
        return failed(Failure::WriteFailed, why.isEmpty() ? QStringLiteral("%1 is not on the pedal").arg(code) : why);
    const QString path = VolumeLayout::recordPath(folder, code);
    if (VolumeFile::inspect(path, &why) == VolumeFile::State::Refused)
        return failed(Failure::WriteFailed, why);
    // What the bank will be once this is done: as now, with only the record's digest changed, or
    // empty for no record. plan() later compares the bank with this state, so it has to match what
    // is written below.
    HistoryLog::BankState after = HistoryLog::stateOf(folder, code);
    after.recordSha1 = bytes ? sha1(*bytes) : QByteArray();
    // The history takes its copy before the record is touched; if it cannot, the bank is left
    // alone, since the change could not be undone.
    if (!HistoryRecorder::beforeChange(folder, code, { false, true, false }, after, &why))
        return failed(Failure::WriteFailed, why);
    if (!bytes) {
        if (!LocalPath::remove(path))
            return failed(Failure::WriteFailed, QStringLiteral("cannot remove %1's record").arg(code));
        // A removal changes the folder and no file, so it is the folder that is synced.
        SafeFile::syncFolder(folder);
        return {};
    }
    SafeFile::StagedFile staged(path);
    // The new record takes the old one's name only in the last of the four steps; a failure in an
    // earlier one leaves the old record in place.
    if (!staged.create(&why) || !staged.write(*bytes, &why) || !staged.sync(&why) || !staged.commit(&why))
        return failed(Failure::WriteFailed, QStringLiteral("cannot write %1: %2").arg(code, why));
    SafeFile::syncFolder(folder);
    return {};
}

// Puts the old content `e` kept into bank `code` of `volume`, through the bank's one door.
Result putContent(const QString& volume, const Entry& e, const QString& code, const BankLibrary::Options& options)
{
    using namespace BankLibrary::work;
    const std::optional<QStringList> table = tableCodes(volume);
    if (!table)
        return unreadablePedal(volume);
    if (Result r = unknownBanks({ code }, *table); !r.ok())
        return r;
    const int row = rowAmong(*table, code);
    const QString folder = bankFolder(volume, code);
    std::optional<QByteArray> record;
    // Only a Saved part has a file to read. For an Absent one `record` stays empty, which further
    // down means that the bank is to have none.
    if (e.record == Kept::Saved) {
        record = savedFile(e, HistoryLog::kRecordFile, BankCommit::maxRecordBytes());
        if (!record)
            return failed(Failure::ReadFailed, QStringLiteral("the history's copy of %1's record is gone").arg(e.bank));
        record = recordFor(e, *record, code, row);
    }
    std::optional<QByteArray> blockMap;
    if (e.blockMap == Kept::Saved) {
        blockMap = savedFile(e, HistoryLog::kBlockMapFile, BankCommit::maxBlockMapBytes());
        if (!blockMap)
            return failed(
                Failure::ReadFailed, QStringLiteral("the history's copy of %1's block map is gone").arg(e.bank));
    }

    // The change left the loop alone, so no loop is staged or copied here. An Absent record goes
    // on as an empty optional and is removed.
    if (e.loop == Kept::Untouched)
        return e.record == Kept::Untouched ? Result {} : writeRecordOnly(folder, code, record);
    // There was no loop before the change, so going back means emptying the bank; a record or
    // block map kept from that time is handed on with it.
    if (e.loop == Kept::Absent)
        return clearBank(volume, code, record, blockMap, options.writerHook);

    QFile in;
    QString why;
    if (!VolumeFile::openFile(in, e.filePath(HistoryLog::kLoopFile), QIODevice::ReadOnly, &why))
        return failed(Failure::ReadFailed, QStringLiteral("the history's copy of %1's loop: %2").arg(e.bank, why));
    BankWriter writer(folder, code);
    writer.setStepHook(options.writerHook);
    if (options.freeSpace)
        writer.setFreeSpaceQuery(options.freeSpace);
    BankWriter::Error error;
    if (!writer.prepare(e.loopBytes, &error))
        return failed(failureOf(error.code), error.text);
    QFile out;
    if (!LocalPath::openFile(out, writer.stagedLoopPath(), QIODevice::WriteOnly | QIODevice::Truncate))
        return failed(Failure::WriteFailed, QStringLiteral("cannot write %1: %2").arg(code, out.errorString()));
    const CopyOutcome copied = copyBlocks(
        in, QStringLiteral("the history's copy of %1's loop").arg(e.bank), out, code, e.loopBytes, [&](qint64 done) {
            // Counts within this one bank: a plan that puts two loops back runs from 0 to 0.95
            // twice.
            return keepGoing(options.progress,
                0.95 * static_cast<double>(done) / static_cast<double>(std::max<qint64>(1, e.loopBytes)));
        });
    // Closed before the time is set below: bytes flushed afterwards would move the modification
    // time again.
    out.close();
    if (copied.stopped)
        return Result { Failure::Stopped, copied.why };
    if (!copied.ok)
        return failed(Failure::WriteFailed, copied.why);
    // The loop comes back as it was, its time included: an earlier change, whose undo looks for
    // the loop Brumo left there, then finds it again.
    if (e.before.loopBytes >= 0) {
        // The access time is left as it is, and the modification time is split into seconds and
        // the rest: 5000000007 ns becomes 5 s and 7 ns.
        const struct timespec times[2] = { { 0, UTIME_OMIT },
            { static_cast<time_t>(e.before.loopMtimeNs / 1000000000LL),
                static_cast<long>(e.before.loopMtimeNs % 1000000000LL) } };
        ::utimensat(AT_FDCWD, LocalPath::encode(writer.stagedLoopPath()).constData(), times, AT_SYMLINK_NOFOLLOW);
    }
    // The audio is what follows the header. A file shorter than the header counts as 0 bytes, and
    // a length past 32 bits is capped at the largest value the argument below can take.
    const qint64 audioBytes = std::max<qint64>(e.loopBytes - PedalAudioFormat::kHeaderBytes, 0);
    // Committed only when the entry kept no record, so that the loop still comes back with a
    // record of its row and length.
    TrackRecord fallback = TrackRecord::forImport(
        row, static_cast<std::uint32_t>(std::min<qint64>(audioBytes, 0xFFFFFFFFLL)), QString());
    if (record)
        writer.setRecordBytes(*record);
    // Three cases: a saved block map is put back, one that was absent is to be absent again, and
    // for one the change did not touch the writer is told nothing.
    if (blockMap)
        writer.setBlockMap(*blockMap);
    else if (e.blockMap == Kept::Absent)
        writer.setWithoutBlockMap();
    if (!writer.commit(record ? TrackRecord::fromBytes(*record) : fallback, &error))
        return failed(failureOf(error.code), error.text);
    return {};
}

BankHistory::Outcome refused(BankHistory::Refusal refusal, const QString& cause)
{
    BankHistory::Outcome o;
    o.refusal = refusal;
    o.cause = cause;
    return o;
}

} // namespace

// What plan() decided: either a refusal in `outcome`, or the group and the entries apply() needs.
// `entries` can cover fewer banks than `words` names, when the change landed in only some of them.
struct BankHistory::Plan {
    Outcome outcome;
    QString group;
    Kind kind = Kind::Undo;
    std::vector<Entry> entries; // to put back, newest first
    QString words; // "import of BANK3"
};

const QString BankHistory::kEnabledKey = QStringLiteral("history_enabled");
const QString BankHistory::kMaxBytesKey = QStringLiteral("history_max_bytes");

QString BankHistory::defaultRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/VARNOK/Brumo/history");
}

bool BankHistory::enabled(const QSettings& settings)
{
    return settings.value(kEnabledKey, true).toBool();
}

// A value that is no number, or is negative, gives the default; 0 is taken as set.
qint64 BankHistory::maxBytes(const QSettings& settings)
{
    bool ok = false;
    const qint64 v = settings.value(kMaxBytesKey, HistoryLog::kDefaultMaxBytes).toLongLong(&ok);
    return ok && v >= 0 ? v : HistoryLog::kDefaultMaxBytes;
}

// Takes the first identity at hand: serial, volume UUID, then the path. The prefixes keep the
// three kinds apart. The last form is the first 16 hex digits of the path's SHA-1, so a volume
// known only by its folder gets another id when mounted elsewhere. The id decides which log is
// read, so a change to its form would part a pedal from its earlier history.
QString BankHistory::pedalIdFor(const QString& serial, const QString& volumeUuid, const QString& volumeRoot)
{
    if (!serial.isEmpty())
        return QStringLiteral("serial-") + serial;
    if (!volumeUuid.isEmpty())
        return QStringLiteral("uuid-") + volumeUuid;
    return QStringLiteral("folder-")
        + QString::fromLatin1(sha1(LocalPath::encode(LocalPath::absolute(volumeRoot))).toHex().left(16));
}

BankHistory::BankHistory(QString root, QString pedalId, QString volumeRoot)
    : m_root(std::move(root))
    , m_pedal(std::move(pedalId))
    , m_volume(std::move(volumeRoot))
{
}

// Gives the recorder the same root and pedal id this object reads with; under any other pair the
// changes would be logged where plan() does not look.
HistoryRecorder::Binding BankHistory::binding(bool enabled, qint64 maxBytes) const
{
    HistoryRecorder::Binding b;
    b.root = m_root;
    b.pedalId = m_pedal;
    b.enabled = enabled;
    b.maxBytes = maxBytes;
    return b;
}

// Newest first, the reverse of the log. stacksOf() needs the log's own order, which is why plan()
// lists the entries itself.
std::vector<Entry> BankHistory::entries(QStringList* notes) const
{
    std::vector<Entry> all = HistoryLog::list(m_root, m_pedal, notes);
    std::reverse(all.begin(), all.end());
    return all;
}

// Compares each bank of the top group with the states in the log. One that matches `after` is to
// be put back, one that matches only `before` was never changed, and anything else refuses the
// whole group, so that no change made outside is lost.
BankHistory::Plan BankHistory::plan(bool redo) const
{
    // A group whose change never landed is dropped and the plan made again; bounded by the
    // number of groups there are.
    // A group whose banks another writer holds may be a change still being made (its entry is
    // complete before its bank changes): it is passed over for this plan, never dropped.
    QSet<QString> inFlight;
    for (int attempt = 0; attempt <= HistoryLog::kMaxEntries; ++attempt) {
        Plan p;
        p.kind = redo ? Kind::Redo : Kind::Undo;
        std::vector<Entry> listed = HistoryLog::list(m_root, m_pedal);
        // Taken out before the stacks are built, so the group below comes to the top as if the
        // change under way had not been made yet.
        std::erase_if(listed, [&](const Entry& e) { return inFlight.contains(e.group); });
        const Stacks stacks = stacksOf(listed);
        const std::vector<QString>& stack = redo ? stacks.redo : stacks.undo;
        if (stack.empty()) {
            if (!redo) {
                // The newest change anywhere in the history, when it is another pedal's.
                QString newest = stacks.groups.empty() ? QString() : stacks.groups.back().newestId;
                QString other;
                for (const QString& folder : HistoryLog::pedals(m_root)) {
                    if (folder == HistoryLog::pedalFolderName(m_pedal))
                        continue;
                    for (const QString& name :
                        LocalPath::entries(m_root + QLatin1Char('/') + folder, LocalPath::Entries::Folders)) {
                        if (HistoryLog::isEntryId(name) && name > newest) {
                            newest = name;
                            other = folder;
                        }
                    }
                }
                if (!other.isEmpty()) {
                    p.outcome = refused(Refusal::OtherPedal,
                        QStringLiteral("The last change was made on another pedal. Connect that pedal to undo it."));
                    return p;
                }
            }
            p.outcome = redo
                ? refused(Refusal::NothingToRedo, QStringLiteral("There is nothing to redo."))
                : refused(Refusal::NothingToUndo, QStringLiteral("There is nothing to undo on this pedal."));
            return p;
        }
        // Never null: the ids on the stacks come from these same groups.
        const Group* g = stacks.find(stack.back());
        p.group = g->id;
        // A redo is told by the change it makes again, not by the undo it reverses.
        const Group* told = g->kind == Kind::Undo && stacks.find(g->reverses) ? stacks.find(g->reverses) : g;
        p.words = operationWords(*told);
        p.outcome.operation = told->operation;
        for (const Entry& e : told->entries)
            if (!p.outcome.banks.contains(e.bank))
                p.outcome.banks.append(e.bank);
        bool voidGroup = true;
        // Walked from the last entry to the first, so that the banks are put back in the reverse
        // order of the change.
        for (auto e = g->entries.rbegin(); e != g->entries.rend(); ++e) {
            const HistoryLog::BankState now = HistoryLog::stateOf(bankFolder(m_volume, e->bank), e->bank);
            // Tested before `before`: a change that left its bank as it was has equal states and
            // counts as landed, so its group is not taken for void.
            if (now == e->after) {
                voidGroup = false;
                p.entries.push_back(*e);
                continue;
            }
            if (now == e->before && e->before != e->after)
                continue; // this bank's change never landed: nothing to put back
            // Entries gathered so far stay in the plan, but apply() returns on the refusal before
            // it reads them.
            p.outcome = refused(Refusal::ChangedOutside,
                QStringLiteral("%1 was changed on the pedal since Brumo's %2; %3 would lose that change.")
                    .arg(e->bank, g->operation, redo ? QStringLiteral("Redo") : QStringLiteral("Undo")));
            return p;
        }
        if (!voidGroup)
            return p;
        // No bank of the group has changed: either the change failed or it is still being made.
        // The locks tell these apart, since a writer at work holds its bank. They are asked for
        // with a timeout of 0, so a plan does not wait for a running change.
        std::vector<std::unique_ptr<BankLock>> held;
        bool quiet = true;
        for (const Entry& e : g->entries) {
            auto lock = std::make_unique<BankLock>(m_volume, e.bank);
            if (!lock->acquire(0)) {
                quiet = false;
                break;
            }
            held.push_back(std::move(lock));
        }
        if (!quiet) {
            inFlight.insert(g->id);
            continue;
        }
        // The locks in `held` last until the end of this pass, so no writer can take these banks
        // while the entries go. The next pass lists the log without them.
        for (const Entry& e : g->entries)
            HistoryLog::remove(e);
    }
    // Reached only when every attempt met a group that it dropped or passed over.
    Plan p;
    p.outcome = refused(Refusal::NothingToUndo, QStringLiteral("There is nothing to undo on this pedal."));
    return p;
}

// Makes the whole plan, reading the log and the banks' states. The answer can be out of date by
// the time undo() is called, which is why undo() plans again for itself.
BankHistory::Outcome BankHistory::canUndo() const
{
    return plan(false).outcome;
}

BankHistory::Outcome BankHistory::canRedo() const
{
    return plan(true).outcome;
}

// Gives, say, "Undo import of BANK3", and the bare "Undo" when the plan is refused, whatever the
// reason.
QString BankHistory::undoText() const
{
    const Plan p = plan(false);
    return p.outcome.ok() ? QStringLiteral("Undo %1").arg(p.words) : QStringLiteral("Undo");
}

QString BankHistory::redoText() const
{
    const Plan p = plan(true);
    return p.outcome.ok() ? QStringLiteral("Redo %1").arg(p.words) : QStringLiteral("Redo");
}

// Puts the banks back one at a time and stops at the first failure. Banks done before it stay
// done, and `banks` in the outcome names them.
BankHistory::Outcome BankHistory::apply(const Plan& p, const BankLibrary::Options& options)
{
    if (!p.outcome.ok())
        return p.outcome;
    // The undo is a change like any other: the doors record what it replaces, as one group.
    const HistoryRecorder::Scope scope(
        p.kind == Kind::Redo ? QStringLiteral("redo") : QStringLiteral("undo"), p.kind, p.group);
    Outcome o;
    for (const Entry& e : p.entries) {
        const Result r = putContent(m_volume, e, e.bank, options);
        if (!r.ok()) {
            o.refusal = Refusal::Failed;
            o.failure = r.failure;
            o.cause = r.cause;
            return o;
        }
        o.banks.append(e.bank);
    }
    // On success `cause` holds no error but the words for what was reversed.
    o.cause = p.words;
    return o;
}

BankHistory::Outcome BankHistory::undo(const BankLibrary::Options& options)
{
    return apply(plan(false), options);
}

BankHistory::Outcome BankHistory::redo(const BankLibrary::Options& options)
{
    return apply(plan(true), options);
}

// Works on one entry wherever it stands in the stacks and does not go through plan(), so the
// bank's present state is not compared with the log. An empty `bank` means the entry's own.
BankHistory::Outcome BankHistory::putBack(const QString& id, const QString& bank, const BankLibrary::Options& options)
{
    const std::vector<Entry> mine = HistoryLog::list(m_root, m_pedal);
    const auto it = std::find_if(mine.begin(), mine.end(), [&](const Entry& e) { return e.id == id; });
    if (it == mine.end()) {
        // Looks for the id under the other pedals, only to tell a change made elsewhere from one
        // that does not exist. The id is checked for its form before it becomes part of a path.
        for (const QString& folder : HistoryLog::pedals(m_root)) {
            if (folder != HistoryLog::pedalFolderName(m_pedal) && HistoryLog::isEntryId(id)
                && LocalPath::kind(m_root + QLatin1Char('/') + folder + QLatin1Char('/') + id)
                    == LocalPath::Kind::Folder)
                return refused(Refusal::OtherPedal,
                    QStringLiteral("Change %1 was made on another pedal. Connect that pedal to put it back.").arg(id));
        }
        return refused(Refusal::NoSuchEntry, QStringLiteral("There is no change %1 in this pedal's history.").arg(id));
    }
    const QString target = bank.isEmpty() ? it->bank : bank;
    if (!VolumeLayout::bankNumber(target))
        return refused(Refusal::NoSuchEntry, QStringLiteral("%1 is not a bank on this pedal.").arg(target));
    // Opened with a name alone, as an import's scope is: this is a change in its own right and
    // reverses no group.
    const HistoryRecorder::Scope scope(QStringLiteral("put back"));
    const Result r = putContent(m_volume, *it, target, options);
    Outcome o;
    if (!r.ok()) {
        // A code that has a bank number but is not in the pedal's table is found out only by
        // putContent(); it gets the same refusal as the check above.
        o.refusal = r.failure == Failure::NoSuchBank ? Refusal::NoSuchEntry : Refusal::Failed;
        o.failure = r.failure;
        o.cause = r.cause;
        return o;
    }
    o.banks.append(target);
    return o;
}

// Searches the log of every pedal, so a loop can be exported whichever pedal it came from. The
// pedal's volume is not read: the loop comes from the history's copy.
BankHistory::Outcome BankHistory::exportLoop(const QString& id, const QString& file) const
{
    std::optional<Entry> found;
    for (const QString& folder : HistoryLog::pedals(m_root)) {
        // Listed under the pedal the folder names: the entry's own pedal id must match it.
        for (const Entry& e : HistoryLog::list(m_root, folder)) {
            if (e.id == id)
                found = e;
        }
    }
    if (!found) {
        for (const Entry& e : HistoryLog::list(m_root, m_pedal))
            if (e.id == id)
                found = e;
    }
    if (!found)
        return refused(Refusal::NoSuchEntry, QStringLiteral("There is no change %1 in the history.").arg(id));
    // Only a Saved loop has a file to export; the two messages tell a bank that was empty from a
    // change that left the loop alone.
    if (found->loop != Kept::Saved)
        return refused(Refusal::NoLoop,
            found->loop == Kept::Absent ? QStringLiteral("%1 held no loop before change %2.").arg(found->bank, id)
                                        : QStringLiteral("Change %1 did not replace %2's loop.").arg(id, found->bank));
    QString why;
    const std::optional<QString> target = SafeFile::replaceableTarget(LocalPath::absolute(file), &why);
    if (!target)
        return refused(Refusal::Failed, why);
    QFile in;
    if (!VolumeFile::openFile(in, found->filePath(HistoryLog::kLoopFile), QIODevice::ReadOnly, &why))
        return refused(Refusal::Failed, why);
    SafeFile::StagedFile staged(*target);
    QFile out;
    // create() reports through `why` and the open through `out`, so an empty `why` means it was
    // the open that failed.
    if (!staged.create(&why)
        || !LocalPath::openFile(out, staged.tempPath(), QIODevice::WriteOnly | QIODevice::Truncate))
        return refused(Refusal::Failed, why.isEmpty() ? out.errorString() : why);
    // No progress function is passed, so there is nothing to stop this copy and only `ok` is
    // looked at.
    const BankLibrary::work::CopyOutcome copied
        = BankLibrary::work::copyBlocks(in, QStringLiteral("the history's copy of %1's loop").arg(found->bank), out,
            QFileInfo(*target).fileName(), found->loopBytes, {});
    out.close();
    if (!copied.ok)
        return refused(Refusal::Failed, copied.why);
    // Set before the commit, so the file does not appear under its final name with the staged
    // file's permissions.
    staged.setOrdinaryPermissions();
    if (!staged.sync(&why) || !staged.commit(&why))
        return refused(Refusal::Failed, why);
    Outcome o;
    o.banks.append(found->bank);
    return o;
}

// Goes through every pedal's folder under `root` and does not halt at a failure: whatever can be
// deleted is, and the result is false if any entry stayed.
bool BankHistory::clearAll(const QString& root, QString* why)
{
    bool ok = true;
    for (const QString& pedal : HistoryLog::pedals(root)) {
        const QString folder = root + QLatin1Char('/') + pedal;
        // Listed as real folders (never a link to one), named as only the history names them.
        for (const QString& name : LocalPath::entries(folder, LocalPath::Entries::Folders)) {
            // Anything not named as the history names its entries, whole or partial, is left where
            // it is.
            if (!HistoryLog::isEntryId(name) && !name.startsWith(HistoryLog::kPartialPrefix))
                continue;
            if (!QDir(folder + QLatin1Char('/') + name).removeRecursively())
                ok = false;
        }
        // The pedal's folder goes only when neither folders nor files are left in it, so something
        // left above keeps its folder too.
        if (LocalPath::entries(folder, LocalPath::Entries::Folders).isEmpty()
            && LocalPath::entries(folder, LocalPath::Entries::NonFolders).isEmpty())
            LocalPath::removeFolder(folder);
    }
    if (!ok && why)
        *why = QStringLiteral("some of the history's loops could not be deleted");
    return ok;
}
