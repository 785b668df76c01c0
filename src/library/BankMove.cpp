// The swap of two banks (the copy of one bank onto another is beside it, in BankCopy.cpp).
//
// The swap is one commit over both bank folders.
//
// Each bank gets a staged copy of the other's loop, record and block map, and its own commit
// note, exactly as an import writes one bank (BankWriter, BankCommit). The two notes are a pair
// (BankCommit): the second bank's note, which follows, is written first, the first bank's, which
// leads, last; that last note commits the swap. A stop before it leaves two banks that the next
// visitor rolls back; from it on, whoever comes next (a scan, a write, this process) finishes
// both banks from their staged files. Until the first loop is renamed a failed rename rolls both
// banks back; after it, each old loop lives on only as the other bank's staged copy, so the swap
// can only go forward, and what cannot be finished now stays with its notes for the next
// visitor. Each bank is old or new; no loop is lost.
//
// One room on purpose: the swap's three shapes (two loops, a loop and a bank without one, two
// banks without loops) share one staging of both banks, one pair of notes and one roll-back;
// apart, the order of notes and renames that keeps every loop would be spread over files.

#include "BankLibrary.h"
#include "LibraryWork.h"
#include "device/BankCommit.h"
#include "device/BankFolder.h"
#include "device/BankRepair.h"
#include "device/HistoryRecorder.h"
#include "formats/BlockMap.h"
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

    struct Bank {
        QString code;
        QString folder;
        int row = 0;
        std::optional<QByteArray> recordFile; // as it is on the volume, at most a record's size
        std::optional<QByteArray> blockMap;
        std::optional<TrackRecord> record; // its first 51 bytes
        bool hasLoop = false;
        qint64 loopBytes = 0;

        QString recordPath() const { return VolumeLayout::recordPath(folder, code); }
        QString blockMapPath() const { return VolumeLayout::blockMapPath(folder); }
        QString loopPath() const { return VolumeLayout::loopPath(folder); }
    };

    Result readBank(const QString& volumeRoot, const QString& code, int row, Bank* bank)
    {
        bank->code = code;
        bank->folder = VolumeLayout::bankFolderPath(volumeRoot, code);
        bank->row = row;
        QString why;
        if (BankFolder::inspect(bank->folder, &why) != BankFolder::Kind::Real)
            return failed(
                Failure::WriteFailed, why.isEmpty() ? QStringLiteral("%1 is not a bank folder").arg(code) : why);
        if (!BankRepair::repairBank(bank->folder, code, &why))
            return failed(Failure::WriteFailed,
                QStringLiteral("an earlier write of %1 could not be finished: %2").arg(code, why));
        for (const QString& path : { bank->recordPath(), bank->blockMapPath(), bank->loopPath() }) {
            if (VolumeFile::inspect(path, &why) == VolumeFile::State::Refused)
                return failed(Failure::WriteFailed, why);
        }
        bank->record = TrackRecord::readFile(bank->recordPath());
        bank->recordFile = VolumeFile::read(bank->recordPath(), BankCommit::maxRecordBytes());
        bank->blockMap = VolumeFile::read(bank->blockMapPath(), BankCommit::maxBlockMapBytes());
        QFile loop;
        bank->hasLoop = VolumeFile::openFile(loop, bank->loopPath(), QIODevice::ReadOnly);
        bank->loopBytes = bank->hasLoop ? loop.size() : 0;
        return {};
    }

    QString bareName(const SafeFile::StagedFile* f)
    {
        return f ? QFileInfo(f->tempPath()).fileName() : QString();
    }

    // One bank's half of the commit: it becomes `from`.
    struct Half {
        const Bank* self = nullptr;
        const Bank* from = nullptr;
        std::unique_ptr<SafeFile::StagedFile> loop, record, blockMap, oldRecord, oldBlockMap;
        BankCommit::Note note;

        void keepAll()
        {
            for (auto* f : { loop.get(), record.get(), blockMap.get(), oldRecord.get(), oldBlockMap.get() })
                if (f)
                    f->keep();
        }
    };

    std::unique_ptr<SafeFile::StagedFile> savedCopy(
        const QString& path, const std::optional<QByteArray>& bytes, QString* why, bool* ok)
    {
        *ok = true;
        if (!bytes)
            return nullptr;
        auto copy = std::make_unique<SafeFile::StagedFile>(path);
        *ok = copy->create(why) && copy->write(*bytes, why) && copy->sync(why);
        return copy;
    }

    Result swapLoops(Bank& a, Bank& b, const Options& options)
    {
        auto step = [&](BankWriter::Step s) {
            if (options.writerHook)
                options.writerHook(s);
        };
        const qint64 needed = a.loopBytes + b.loopBytes + 4 * (TrackRecord::kSize + BankCommit::maxBlockMapBytes())
            + BankWriter::kSpaceMargin;
        const qint64 available
            = options.freeSpace ? options.freeSpace(a.folder) : BankWriter::systemFreeSpace(a.folder);
        if (available >= 0 && available < needed)
            return failed(Failure::NoSpace, BankWriter::noSpaceText(needed, available));

        Half halves[2];
        halves[0].self = &a;
        halves[0].from = &b;
        halves[1].self = &b;
        halves[1].from = &a;
        QString why;
        auto writeFailed = [&](const QString& text) { return failed(Failure::WriteFailed, text); };

        // The loops, copied: the originals stay untouched until the renames.
        const double total = static_cast<double>(std::max<qint64>(1, a.loopBytes + b.loopBytes));
        qint64 before = 0;
        for (Half& h : halves) {
            h.loop = std::make_unique<SafeFile::StagedFile>(h.self->loopPath());
            if (!h.loop->create(&why))
                return writeFailed(why);
            QFile in;
            QFile out;
            if (!VolumeFile::openFile(in, h.from->loopPath(), QIODevice::ReadOnly, &why))
                return failed(Failure::ReadFailed, why);
            if (!LocalPath::openFile(out, h.loop->tempPath(), QIODevice::WriteOnly | QIODevice::Truncate))
                return writeFailed(QStringLiteral("cannot write %1: %2").arg(h.self->code, out.errorString()));
            const CopyOutcome copied = copyBlocks(in, bankFileWords(h.from->code, VolumeLayout::kLoopFileName), out,
                h.self->code, h.from->loopBytes, [&](qint64 done) {
                    return keepGoing(options.progress, 0.95 * static_cast<double>(before + done) / total);
                });
            if (copied.stopped)
                return Result { Failure::Stopped, copied.why };
            if (!copied.ok)
                return writeFailed(copied.why);
            before += h.from->loopBytes;
        }
        step(BankWriter::Step::Prepared);

        for (Half& h : halves) {
            const TrackRecord record = withRow(h.from->record.value_or(TrackRecord()), h.self->row);
            h.record = std::make_unique<SafeFile::StagedFile>(h.self->recordPath());
            if (!h.record->create(&why) || !h.record->write(record.toBytes(), &why))
                return writeFailed(why);
        }
        step(BankWriter::Step::RecordStaged);
        for (Half& h : halves) {
            const QByteArray map = h.from->blockMap
                ? *h.from->blockMap
                : BlockMap::forAudioBytes(h.from->record.value_or(TrackRecord()).totaltime());
            h.blockMap = std::make_unique<SafeFile::StagedFile>(h.self->blockMapPath());
            if (!h.blockMap->create(&why) || !h.blockMap->write(map, &why))
                return writeFailed(why);
        }
        step(BankWriter::Step::BlockMapStaged);
        for (Half& h : halves) {
            bool ok = true;
            h.oldRecord = savedCopy(h.self->recordPath(), h.self->recordFile, &why, &ok);
            if (!ok)
                return writeFailed(why);
            h.oldBlockMap = savedCopy(h.self->blockMapPath(), h.self->blockMap, &why, &ok);
            if (!ok || !h.loop->sync(&why) || !h.record->sync(&why) || !h.blockMap->sync(&why))
                return writeFailed(why);
        }
        // Both notes before any rename, the second bank's first: the first bank's note, which
        // leads, commits the pair, and only from there on does a pull leave two banks that the
        // next visitor finishes. Before it the second bank's note, which follows, goes back.
        const QByteArray pairId = BankCommit::newPairId();
        for (Half* h : { &halves[1], &halves[0] }) {
            h->note = BankCommit::Note { bareName(h->record.get()), bareName(h->blockMap.get()),
                bareName(h->loop.get()), bareName(h->oldRecord.get()), bareName(h->oldBlockMap.get()), false,
                BankCommit::fingerprint(h->loop->tempPath()), BankCommit::fingerprint(h->self->loopPath()),
                h->from->code, pairId, h == &halves[0] };
            if (!BankCommit::writeNote(h->self->folder, h->note, &why, BankWriter::noteHook(options.writerHook))) {
                for (Half& written : halves)
                    BankCommit::removeNote(written.self->folder);
                return writeFailed(why);
            }
        }
        step(BankWriter::Step::Synced);

        int loopsRenamed = 0;
        for (Half& h : halves) {
            const bool ok = h.record->commit(&why) && (step(BankWriter::Step::RecordInPlace), h.blockMap->commit(&why))
                && (step(BankWriter::Step::BlockMapInPlace), h.loop->commit(&why));
            if (ok) {
                SafeFile::syncFolder(h.self->folder);
                ++loopsRenamed;
                step(BankWriter::Step::LoopInPlace);
                continue;
            }
            const QString cause = QStringLiteral("cannot write %1: %2").arg(h.self->code, why);
            if (loopsRenamed == 0) {
                // No loop has moved yet: both banks go back to what they were.
                bool undone = true;
                for (Half& back : halves) {
                    QString undoWhy;
                    if (BankCommit::rollBack(back.self->folder, back.self->code, back.note, &undoWhy)
                        == BankCommit::Outcome::Failed) {
                        qCWarning(lcDevice)
                            << "cannot undo the swap in" << back.self->folder << undoWhy << "- left for the next visit";
                        undone = false;
                    }
                }
                if (!undone)
                    for (Half& keep : halves)
                        keep.keepAll();
                return writeFailed(cause);
            }
            // The first bank is new and its old loop is this bank's staged copy: forward only.
            QString finishWhy;
            if (BankCommit::finish(h.self->folder, h.self->code, h.note, &finishWhy)
                == BankCommit::Outcome::RolledForward) {
                ++loopsRenamed;
                continue;
            }
            h.keepAll();
            for (Half& done : halves)
                if (&done != &h)
                    done.keepAll();
            return writeFailed(cause + QStringLiteral("; the swap is finished when the pedal is next read"));
        }
        // The following note first: a leading note alone only finishes its own bank.
        for (Half* h : { &halves[1], &halves[0] }) {
            BankCommit::removeNote(h->self->folder);
            step(BankWriter::Step::NoteRemoved);
        }
        for (Half& h : halves) {
            h.oldRecord.reset();
            h.oldBlockMap.reset();
        }
        keepGoing(options.progress, 1.0);
        return {};
    }

    std::optional<QByteArray> recordFor(const Bank& from, const Bank& self)
    {
        if (!from.record)
            return std::nullopt;
        return withRow(*from.record, self.row).toBytes();
    }

    // `to` takes the loop of `from` (which becomes empty): a pair of commits as in the swap, the
    // target's write and the source's emptying. Only when the source keeps nothing but its loop
    // (no record, no block map either way) is it emptied by one removal after the target's
    // commit; a stop between the two leaves the loop in both banks.
    Result moveLoop(Bank& from, Bank& to, const Options& options)
    {
        QString why;
        {
            BankWriter::StepHook hook = options.writerHook;
            // The target's own writer cannot be used: the swap already holds both locks. The
            // same commit, for one bank: its note, its renames, its roll-back.
            Half h;
            h.self = &to;
            h.from = &from;
            auto step = [&](BankWriter::Step s) {
                if (hook)
                    hook(s);
            };
            const qint64 needed
                = from.loopBytes + 2 * (TrackRecord::kSize + BankCommit::maxBlockMapBytes()) + BankWriter::kSpaceMargin;
            const qint64 available
                = options.freeSpace ? options.freeSpace(to.folder) : BankWriter::systemFreeSpace(to.folder);
            if (available >= 0 && available < needed)
                return failed(Failure::NoSpace, BankWriter::noSpaceText(needed, available));
            h.loop = std::make_unique<SafeFile::StagedFile>(to.loopPath());
            QFile in;
            QFile out;
            if (!h.loop->create(&why))
                return failed(Failure::WriteFailed, why);
            if (!VolumeFile::openFile(in, from.loopPath(), QIODevice::ReadOnly, &why))
                return failed(Failure::ReadFailed, why);
            if (!LocalPath::openFile(out, h.loop->tempPath(), QIODevice::WriteOnly | QIODevice::Truncate))
                return failed(
                    Failure::WriteFailed, QStringLiteral("cannot write %1: %2").arg(to.code, out.errorString()));
            const CopyOutcome copied = copyBlocks(in, bankFileWords(from.code, VolumeLayout::kLoopFileName), out,
                to.code, from.loopBytes, [&](qint64 done) {
                    return keepGoing(options.progress,
                        0.95 * static_cast<double>(done) / static_cast<double>(std::max<qint64>(1, from.loopBytes)));
                });
            out.close();
            if (copied.stopped)
                return Result { Failure::Stopped, copied.why };
            if (!copied.ok)
                return failed(Failure::WriteFailed, copied.why);
            step(BankWriter::Step::Prepared);
            h.record = std::make_unique<SafeFile::StagedFile>(to.recordPath());
            if (!h.record->create(&why)
                || !h.record->write(withRow(from.record.value_or(TrackRecord()), to.row).toBytes(), &why))
                return failed(Failure::WriteFailed, why);
            step(BankWriter::Step::RecordStaged);
            h.blockMap = std::make_unique<SafeFile::StagedFile>(to.blockMapPath());
            const QByteArray map = from.blockMap
                ? *from.blockMap
                : BlockMap::forAudioBytes(from.record.value_or(TrackRecord()).totaltime());
            if (!h.blockMap->create(&why) || !h.blockMap->write(map, &why))
                return failed(Failure::WriteFailed, why);
            step(BankWriter::Step::BlockMapStaged);
            bool ok = true;
            h.oldRecord = savedCopy(to.recordPath(), to.recordFile, &why, &ok);
            if (ok)
                h.oldBlockMap = savedCopy(to.blockMapPath(), to.blockMap, &why, &ok);
            if (!ok || !h.loop->sync(&why) || !h.record->sync(&why) || !h.blockMap->sync(&why))
                return failed(Failure::WriteFailed, why);
            // The emptied bank is staged as well, and both notes go down before any rename:
            // the emptied bank's note follows, the target's leads, as in a swap.
            Emptying emptied;
            emptied.folder = from.folder;
            emptied.code = from.code;
            emptied.forwardOnly = true;
            if (Result r = emptied.stage(recordFor(to, from), to.blockMap, hook); !r.ok())
                return r;
            const bool paired = emptied.needsNote();
            const QByteArray pairId = BankCommit::newPairId();
            h.note = BankCommit::Note { bareName(h.record.get()), bareName(h.blockMap.get()), bareName(h.loop.get()),
                bareName(h.oldRecord.get()), bareName(h.oldBlockMap.get()), false,
                BankCommit::fingerprint(h.loop->tempPath()), BankCommit::kNoLoop, paired ? from.code : QString(),
                paired ? pairId : QByteArray(), paired };
            if (paired) {
                emptied.note.partner = to.code;
                emptied.note.pairId = pairId;
                emptied.note.leads = false;
            }
            auto noteFailed = [&] {
                BankCommit::removeNote(from.folder);
                BankCommit::removeNote(to.folder);
                return failed(Failure::WriteFailed, why);
            };
            if (paired && !BankCommit::writeNote(from.folder, emptied.note, &why, BankWriter::noteHook(hook)))
                return noteFailed();
            if (!BankCommit::writeNote(to.folder, h.note, &why, BankWriter::noteHook(hook)))
                return noteFailed();
            step(BankWriter::Step::Synced);
            const bool renamed = h.record->commit(&why)
                && (step(BankWriter::Step::RecordInPlace), h.blockMap->commit(&why))
                && (step(BankWriter::Step::BlockMapInPlace), h.loop->commit(&why));
            if (!renamed) {
                // Nothing has moved for good yet: both banks go back.
                QString undoWhy;
                if (BankCommit::rollBack(to.folder, to.code, h.note, &undoWhy) == BankCommit::Outcome::Failed)
                    h.keepAll();
                if (paired
                    && BankCommit::rollBack(from.folder, from.code, emptied.note, &undoWhy)
                        == BankCommit::Outcome::Failed)
                    emptied.keepAll();
                return failed(Failure::WriteFailed, QStringLiteral("cannot write %1: %2").arg(to.code, why));
            }
            SafeFile::syncFolder(to.folder);
            step(BankWriter::Step::LoopInPlace);
            if (!paired)
                BankCommit::removeNote(to.folder);
            // The loop is safe in its new bank: the old one is emptied, keeping the other's record.
            if (Result r = emptied.apply(hook); !r.ok()) {
                h.keepAll();
                r.cause += QStringLiteral("; the move is finished when the pedal is next read");
                return r;
            }
            if (paired) {
                // The following note first: a leading note alone only finishes its own bank.
                BankCommit::removeNote(from.folder);
                step(BankWriter::Step::NoteRemoved);
                BankCommit::removeNote(to.folder);
                step(BankWriter::Step::NoteRemoved);
            }
        }
        return {};
    }

    // Two banks without a loop: only their records and block maps change places, as a pair of
    // emptyings whose notes commit together, as the swap's do.
    Result swapRecords(const Bank& a, const Bank& b, const Options& options)
    {
        const BankWriter::StepHook& hook = options.writerHook;
        Emptying first;
        first.folder = a.folder;
        first.code = a.code;
        Emptying second;
        second.folder = b.folder;
        second.code = b.code;
        if (Result r = first.stage(recordFor(b, a), b.blockMap, hook); !r.ok())
            return r;
        if (Result r = second.stage(recordFor(a, b), a.blockMap, hook); !r.ok())
            return r;
        QString why;
        if (!first.needsNote() || !second.needsNote()) {
            // One of them has nothing and gets nothing: the other bank alone changes.
            Emptying& only = first.needsNote() ? first : second;
            if (!only.needsNote())
                return {};
            if (!BankCommit::writeNote(only.folder, only.note, &why, BankWriter::noteHook(hook))) {
                BankCommit::removeNote(only.folder);
                return failed(Failure::WriteFailed, why);
            }
            if (Result r = only.apply(hook); !r.ok())
                return r;
            BankCommit::removeNote(only.folder);
            return {};
        }
        const QByteArray pairId = BankCommit::newPairId();
        first.note.partner = b.code;
        first.note.pairId = pairId;
        first.note.leads = true;
        second.note.partner = a.code;
        second.note.pairId = pairId;
        second.note.leads = false;
        for (Emptying* e : { &second, &first }) {
            if (!BankCommit::writeNote(e->folder, e->note, &why, BankWriter::noteHook(hook))) {
                BankCommit::removeNote(a.folder);
                BankCommit::removeNote(b.folder);
                return failed(Failure::WriteFailed, why);
            }
        }
        if (hook)
            hook(BankWriter::Step::Synced);
        if (Result r = first.apply(hook); !r.ok()) {
            // The first bank went back (or stays for the next visitor): so does the second.
            QString undoWhy;
            if (BankCommit::rollBack(b.folder, b.code, second.note, &undoWhy) == BankCommit::Outcome::Failed)
                second.keepAll();
            return r;
        }
        second.forwardOnly = true;
        if (Result r = second.apply(hook); !r.ok())
            return r;
        for (const Bank* bank : { &b, &a }) {
            BankCommit::removeNote(bank->folder);
            if (hook)
                hook(BankWriter::Step::NoteRemoved);
        }
        return {};
    }

} // namespace

Result swap(const QString& volumeRoot, const QString& bankA, const QString& bankB, const Options& options)
{
    const HistoryRecorder::Scope historyScope(QStringLiteral("swap"));
    const std::optional<QStringList> table = tableCodes(volumeRoot);
    if (!table)
        return unreadablePedal(volumeRoot);
    if (Result r = unknownBanks({ bankA, bankB }, *table); !r.ok())
        return r;
    if (bankA == bankB)
        return {};
    sweepStaging(volumeRoot);
    HeldLocks held;
    if (Result r = lockInOrder(volumeRoot, { bankA, bankB }, QString(), &held); !r.ok())
        return r;
    Bank a;
    Bank b;
    if (Result r = readBank(volumeRoot, bankA, static_cast<int>(table->indexOf(bankA)), &a); !r.ok())
        return r;
    if (Result r = readBank(volumeRoot, bankB, static_cast<int>(table->indexOf(bankB)), &b); !r.ok())
        return r;
    // A bank of an earlier pair keeps its note until the pair's other bank is finished (it may
    // be the other bank here, finished just now); the new notes must not replace it.
    for (const Bank* bank : { &a, &b }) {
        QString why;
        if (BankCommit::readNote(bank->folder)
            && (!BankRepair::repairBank(bank->folder, bank->code, &why) || BankCommit::readNote(bank->folder)))
            return failed(Failure::WriteFailed,
                QStringLiteral("an earlier write of %1 could not be finished: it was changed together with another "
                               "bank that is not finished yet")
                    .arg(bank->code));
    }
    if (a.hasLoop && b.hasLoop)
        return swapLoops(a, b, options);
    if (a.hasLoop)
        return moveLoop(a, b, options);
    if (b.hasLoop)
        return moveLoop(b, a, options);
    return swapRecords(a, b, options);
}

} // namespace BankLibrary
