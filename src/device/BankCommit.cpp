// One room on purpose: the commit note's format, its writing, and the roll-forward or roll-back
// that reads it are one protocol; split apart, a change to the note would have to be made in step
// in several files, and a hostile volume's note is checked in one place.

#include "BankCommit.h"

#include "BankFolder.h"
#include "HistoryRecorder.h"
#include "formats/BlockMap.h"
#include "formats/TrackRecord.h"
#include "formats/VolumeLayout.h"
#include "platform/LocalPath.h"
#include "platform/Logging.h"
#include "platform/SafeFile.h"
#include "platform/VolumeFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BankCommit {

namespace {

    const QByteArray kMagic = "brumo-commit 1";

    void say(QString* why, const QString& text)
    {
        if (why)
            *why = text;
    }

    QString at(const QString& folder, const QString& name)
    {
        return folder + QLatin1Char('/') + name;
    }

    // Puts the saved copy back over `finalName` by way of a fresh temporary, so that the copy
    // itself survives until the whole bank is back. No copy: there was no old file.
    bool restore(const QString& folder, const QString& saved, const QString& finalPath, qint64 maxBytes, QString* why)
    {
        if (saved.isEmpty()) {
            if (!LocalPath::remove(finalPath)) {
                say(why, QStringLiteral("cannot remove %1").arg(VolumeFile::shown(finalPath)));
                return false;
            }
            return true;
        }
        const std::optional<QByteArray> bytes = VolumeFile::read(at(folder, saved), maxBytes, why);
        if (!bytes)
            return false;
        SafeFile::StagedFile back(finalPath);
        return back.create(why) && back.write(*bytes, why) && back.sync(why) && back.commit(why);
    }

    void removeCopies(const QString& folder, const Note& note)
    {
        for (const QString& name : { note.oldRecord, note.oldBlockMap })
            if (!name.isEmpty())
                LocalPath::remove(at(folder, name));
    }

    Outcome drop(const QString& folder, const QString& text, QString* why)
    {
        say(why, text);
        qCWarning(lcDevice).noquote() << "dropping the commit note of" << folder << "without following it:" << text;
        removeNote(folder);
        return Outcome::Dropped;
    }

    // Why the note may not be followed at all: a name in it that is not a plain file of the
    // bank folder (a link out of the volume, a FIFO, a hard link to another bank's loop).
    QString unsafeName(const QString& folder, const Note& note)
    {
        for (const QString& name : { note.record, note.blockMap, note.loop, note.oldRecord, note.oldBlockMap }) {
            QString why;
            if (!name.isEmpty() && VolumeFile::inspect(at(folder, name), &why) == VolumeFile::State::Refused)
                return why;
        }
        return {};
    }

    bool present(const QString& folder, const QString& name)
    {
        return !name.isEmpty() && VolumeFile::inspect(at(folder, name)) == VolumeFile::State::Plain;
    }

    // Which loop the bank holds now: the one the write replaced, the one it wrote (both, when
    // the same loop was imported again), or a third one (a take the pedal recorded since), which
    // no note may touch. Unknown: the note does not say what the old loop was.
    struct LoopNow {
        bool isNew = false;
        bool isOld = false;
        bool oldKnown = false;
        // A plain file or nothing: something that can be told apart. A folder or a FIFO in the
        // loop's place is an obstacle, not a take, and makes no note stale.
        bool comparable = true;
        bool isOther() const { return oldKnown && comparable && !isNew && !isOld; }
    };

    LoopNow loopNow(const QString& folder, const Note& note)
    {
        const QString path = VolumeLayout::loopPath(folder);
        const VolumeFile::State state = VolumeFile::inspect(path);
        const bool exists = state != VolumeFile::State::Missing;
        const QByteArray print = state == VolumeFile::State::Plain ? fingerprint(path) : QByteArray();
        LoopNow now;
        now.comparable = !exists || !print.isEmpty();
        now.isNew = note.clears() ? !exists : (!print.isEmpty() && print == note.loopPrint);
        now.oldKnown = !note.oldLoopPrint.isEmpty();
        if (now.oldKnown)
            now.isOld = note.oldLoopPrint == kNoLoop ? !exists : (!print.isEmpty() && print == note.oldLoopPrint);
        return now;
    }

    // Whether the note finds anything of its own on the volume: a note that finds nothing may
    // have been written by anyone, with fingerprints read off the stick, and must not remove
    // or replace a bank's files.
    bool findsItsOwnFiles(const QString& folder, const Note& note)
    {
        for (const QString& name : { note.record, note.blockMap, note.loop, note.oldRecord, note.oldBlockMap })
            if (present(folder, name))
                return true;
        return false;
    }

    const QString kNothingOwn = QStringLiteral("it names no staged file or saved copy that is there");

    QString partnerFolder(const QString& folder, const Note& note)
    {
        return QFileInfo(folder).absolutePath() + QLatin1Char('/') + note.partner;
    }

    // The other note of the pair, when it is there and names this bank with the same id.
    std::optional<Note> partnerNote(const QString& folder, const QString& code, const Note& note)
    {
        const QString other = partnerFolder(folder, note);
        if (!BankFolder::isReal(other))
            return std::nullopt;
        std::optional<Note> found = readNote(other);
        if (!found || found->pairId != note.pairId || found->partner != code || found->leads == note.leads)
            return std::nullopt;
        return found;
    }

    // The bank is emptied: the staged record and block map go in place (or the old ones go),
    // then the loop goes. The loop's removal is the last step: once it is gone, all is done.
    Outcome finishClear(const QString& bankFolder, const QString& code, const Note& note, QString* why)
    {
        const LoopNow loop = loopNow(bankFolder, note);
        const QString other
            = QStringLiteral("the bank's loop is neither the one the write replaced nor the one it wrote");
        if (loop.isOther() || !loop.oldKnown)
            return drop(bankFolder, other, why);
        if (!findsItsOwnFiles(bankFolder, note))
            return drop(bankFolder, kNothingOwn, why);
        const bool loopGone = note.oldLoopPrint != kNoLoop && loop.isNew;
        const QString staged[] = { note.record, note.blockMap };
        const QString finals[] = { VolumeLayout::recordPath(bankFolder, code), VolumeLayout::blockMapPath(bankFolder) };
        if (!loopGone) {
            // The renames go in order, so the ones done are the first ones: a staged file
            // missing after one that is still there was lost, not renamed.
            bool earlierPresent = false;
            for (int i = 0; i < 2; ++i) {
                if (staged[i].isEmpty())
                    continue;
                const bool here = present(bankFolder, staged[i]);
                if (!here && earlierPresent)
                    return rollBack(bankFolder, code, note, why);
                earlierPresent = earlierPresent || here;
            }
            for (int i = 0; i < 2; ++i) {
                if (!staged[i].isEmpty() && present(bankFolder, staged[i])) {
                    if (!SafeFile::replaceFile(at(bankFolder, staged[i]), finals[i], why))
                        return Outcome::Failed;
                } else if (staged[i].isEmpty() && VolumeFile::inspect(finals[i]) == VolumeFile::State::Plain
                    && !LocalPath::remove(finals[i])) {
                    say(why, QStringLiteral("cannot remove a file of %1").arg(code));
                    return Outcome::Failed;
                }
            }
            const QString loopPath = VolumeLayout::loopPath(bankFolder);
            if (VolumeFile::inspect(loopPath) == VolumeFile::State::Plain && !LocalPath::remove(loopPath)) {
                say(why, QStringLiteral("cannot remove %1's loop").arg(code));
                return Outcome::Failed;
            }
        }
        SafeFile::syncFolder(bankFolder);
        removeCopies(bankFolder, note);
        if (note.leads && partnerNote(bankFolder, code, note))
            return Outcome::Held;
        removeNote(bankFolder);
        qCInfo(lcDevice) << "finished an interrupted emptying of" << bankFolder;
        return Outcome::RolledForward;
    }

} // namespace

QByteArray newPairId()
{
    const quint64 id = QRandomGenerator::system()->generate64();
    return QByteArray::number(id, 16).rightJustified(16, '0');
}

qint64 maxRecordBytes()
{
    return static_cast<qint64>(TrackRecord::kSize);
}

qint64 maxBlockMapBytes()
{
    return static_cast<qint64>(BlockMap::blockCount(0xFFFFFFFFu));
}

QByteArray fingerprint(const QString& path)
{
    const int fd = VolumeFile::open(path, O_RDONLY);
    if (fd < 0)
        return {};
    const QByteArray print = fingerprint(fd);
    ::close(fd);
    return print;
}

QByteArray fingerprint(int fd)
{
    constexpr qint64 kEdge = 64 * 1024;
    struct stat st { };
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    const auto size = static_cast<qint64>(st.st_size);
    // The first and the last 64 KiB, each read whole: a short read is a file that changed
    // under us, and a print of part of it would match nothing.
    auto readAt = [fd](qint64 offset, qint64 count, QByteArray* out) {
        out->resize(static_cast<qsizetype>(count));
        qint64 got = 0;
        while (got < count) {
            const ssize_t n = ::pread(fd, out->data() + got, static_cast<size_t>(count - got), offset + got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            got += n;
        }
        return true;
    };
    QCryptographicHash sum(QCryptographicHash::Sha1);
    QByteArray block;
    if (!readAt(0, std::min(kEdge, size), &block))
        return {};
    sum.addData(block);
    if (size > kEdge) {
        const qint64 tail = std::max(kEdge, size - kEdge);
        if (!readAt(tail, size - tail, &block))
            return {};
        sum.addData(block);
    }
    return QByteArray::number(size) + ':' + sum.result().toHex();
}

bool isTemporaryName(const QString& name)
{
    static const QRegularExpression temporary(
        QStringLiteral("^\\.(LOOPER\\.WAV|SYS\\.SYS|BANK\\d+\\.INF)\\.[A-Za-z0-9]{6}$"));
    return temporary.match(name).hasMatch();
}

bool writeNote(const QString& bankFolder, const Note& note, QString* why, const NoteHook& hook, StagedFiles staged)
{
    auto step = [&](NoteStep s) {
        if (hook)
            hook(s);
    };
    // The door every staged change of a bank passes: what the bank holds goes into the history,
    // synced and complete, before the note makes the change happen. No history, no change.
    if (staged == StagedFiles::MustBeThere && !note.rollBack
        && !HistoryRecorder::beforeNote(bankFolder, note, why, [&](HistoryLog::Step s) {
               step(s == HistoryLog::Step::FilesSynced ? NoteStep::HistorySynced : NoteStep::HistoryComplete);
           }))
        return false;
    QByteArray text = kMagic + '\n';
    text += "direction " + QByteArray(note.rollBack ? "back" : "forward") + '\n';
    auto line = [&](const char* key, const QString& name) {
        text += QByteArray(key) + ' ' + (name.isEmpty() ? QByteArray("-") : LocalPath::encode(name)) + '\n';
    };
    line("record", note.record);
    line("blockmap", note.blockMap);
    line("loop", note.loop);
    line("old-record", note.oldRecord);
    line("old-blockmap", note.oldBlockMap);
    text += "loop-print " + note.loopPrint + '\n';
    if (!note.oldLoopPrint.isEmpty())
        text += "old-loop-print " + note.oldLoopPrint + '\n';
    if (!note.partner.isEmpty())
        text += "pair " + note.pairId + ' ' + note.partner.toLatin1() + ' ' + (note.leads ? "leads" : "follows") + '\n';
    SafeFile::StagedFile file(at(bankFolder, kNoteName));
    if (!file.create(why))
        return false;
    step(NoteStep::Created);
    if (!file.write(text, why))
        return false;
    step(NoteStep::Written);
    if (!file.sync(why))
        return false;
    step(NoteStep::Synced);
    // Once in place the note is followed: every file it names must be there now. A staged file
    // that someone else removed would have the note put a new record beside no loop, or leave
    // one bank of a pair forward and the other back; the leading note of a pair commits both
    // banks, so the other's files count as well. A note turned back names files already
    // renamed, and is only ever followed backwards.
    std::vector<std::pair<QString, Note>> followed;
    if (staged == StagedFiles::MustBeThere && !note.rollBack)
        followed.emplace_back(bankFolder, note);
    if (!followed.empty() && note.leads && !note.partner.isEmpty()) {
        const QString other = partnerFolder(bankFolder, note);
        const std::optional<Note> partner = readNote(other);
        if (!partner || partner->pairId != note.pairId) {
            say(why, QStringLiteral("the other bank of the swap was changed by another program; nothing was changed"));
            return false;
        }
        followed.emplace_back(other, *partner);
    }
    for (const auto& [folder, n] : followed) {
        for (const QString& name : { n.record, n.blockMap, n.loop, n.oldRecord, n.oldBlockMap }) {
            if (name.isEmpty() || VolumeFile::inspect(at(folder, name)) == VolumeFile::State::Plain)
                continue;
            qCWarning(lcDevice) << "staged file" << name << "of" << folder << "is gone; the note is not written";
            say(why,
                QStringLiteral("a file staged for the write was removed by another program before the write was "
                               "finished; nothing was changed, try again"));
            return false;
        }
    }
    if (!file.commit(why))
        return false;
    SafeFile::syncFolder(bankFolder);
    step(NoteStep::InPlace);
    return true;
}

bool removeNote(const QString& bankFolder)
{
    const bool removed = LocalPath::remove(at(bankFolder, kNoteName));
    SafeFile::syncFolder(bankFolder);
    return removed;
}

std::optional<Note> readNote(const QString& bankFolder, bool* invalid)
{
    if (invalid)
        *invalid = false;
    auto reject = [&]() -> std::optional<Note> {
        if (invalid)
            *invalid = true;
        return std::nullopt;
    };
    // A FIFO, a device node or a link under the note's name is not read, only removed.
    QString why;
    VolumeFile::State state = VolumeFile::State::Missing;
    const std::optional<QByteArray> text = VolumeFile::read(at(bankFolder, kNoteName), kMaxNoteBytes, &why, &state);
    if (state == VolumeFile::State::Missing)
        return std::nullopt;
    if (!text) {
        qCWarning(lcDevice).noquote() << "not reading the commit note:" << why;
        return reject();
    }
    const QList<QByteArray> lines = text->split('\n');
    if (lines.size() < 7 || lines[0] != kMagic)
        return reject();
    Note note;
    bool directionSeen = false;
    for (const QByteArray& l : lines.mid(1)) {
        if (l.isEmpty())
            continue;
        const qsizetype space = l.indexOf(' ');
        if (space < 0)
            return reject();
        const QByteArray key = l.left(space);
        const QByteArray value = l.mid(space + 1);
        if (key == "direction") {
            if (value != "back" && value != "forward")
                return reject();
            note.rollBack = value == "back";
            directionSeen = true;
            continue;
        }
        if (key == "loop-print") {
            note.loopPrint = value;
            continue;
        }
        if (key == "old-loop-print") {
            note.oldLoopPrint = value;
            continue;
        }
        if (key == "pair") {
            // "<id> <bank code> leads|follows": a bank of this volume by its code, nothing else.
            static const QRegularExpression pair(QStringLiteral("^([0-9a-f]{16}) (BANK\\d+) (leads|follows)$"));
            const QRegularExpressionMatch m = pair.match(QString::fromLatin1(value));
            if (!m.hasMatch() || !VolumeLayout::bankNumber(m.captured(2)))
                return reject();
            note.pairId = m.captured(1).toLatin1();
            note.partner = m.captured(2);
            note.leads = m.captured(3) == QLatin1String("leads");
            continue;
        }
        const QString name = value == "-" ? QString() : LocalPath::decode(value);
        // Only our own temporaries, by bare name: a note cannot make us rename anything else.
        if (!name.isEmpty() && !isTemporaryName(name))
            return reject();
        if (key == "record")
            note.record = name;
        else if (key == "blockmap")
            note.blockMap = name;
        else if (key == "loop")
            note.loop = name;
        else if (key == "old-record")
            note.oldRecord = name;
        else if (key == "old-blockmap")
            note.oldBlockMap = name;
        else
            return reject();
    }
    if (!directionSeen || note.loopPrint.isEmpty())
        return reject();
    // A write stages all three files; an emptying stages no loop, and a record or block map
    // only when the bank keeps one.
    if (note.clears() ? !note.loop.isEmpty()
                      : (note.record.isEmpty() || note.blockMap.isEmpty() || note.loop.isEmpty()))
        return reject();
    return note;
}

Outcome rollBack(const QString& bankFolder, const QString& code, Note note, QString* why)
{
    if (const QString unsafe = unsafeName(bankFolder, note); !unsafe.isEmpty())
        return drop(bankFolder, unsafe, why);
    // Without its saved copies a roll-back cannot put the old bank back; a note that can never
    // be followed must not keep the bank from being written.
    for (const QString& copy : { note.oldRecord, note.oldBlockMap }) {
        if (!copy.isEmpty() && !present(bankFolder, copy))
            return drop(bankFolder, QStringLiteral("its saved copy %1 is gone").arg(at(bankFolder, copy)), why);
    }
    // A roll-back puts back the old record and block map beside the old loop. Once the loop is
    // a third one (a take recorded since), or, when the note does not know the old loop, once
    // no temporary is left and the loop is not the new one either, that would undo the pedal.
    const LoopNow loop = loopNow(bankFolder, note);
    const bool stagedLeft
        = present(bankFolder, note.record) || present(bankFolder, note.blockMap) || present(bankFolder, note.loop);
    if (loop.isOther() || (!loop.oldKnown && !loop.isNew && !stagedLeft))
        return drop(bankFolder,
            QStringLiteral("the bank's loop is neither the one the write replaced nor the one it wrote"), why);
    if (!findsItsOwnFiles(bankFolder, note))
        return drop(bankFolder, kNothingOwn, why);
    // An emptied bank whose loop is gone cannot get it back: the old record beside no loop
    // would be a bank that never was.
    if (note.clears() && note.oldLoopPrint != kNoLoop && loop.isNew)
        return drop(bankFolder, QStringLiteral("the bank's loop is gone already"), why);
    // From here on, whoever continues must go back too.
    if (!note.rollBack) {
        note.rollBack = true;
        if (!writeNote(bankFolder, note, why))
            return Outcome::Failed;
    }
    if (!restore(bankFolder, note.oldRecord, VolumeLayout::recordPath(bankFolder, code), maxRecordBytes(), why)
        || !restore(bankFolder, note.oldBlockMap, VolumeLayout::blockMapPath(bankFolder), maxBlockMapBytes(), why))
        return Outcome::Failed;
    for (const QString& staged : { note.record, note.blockMap, note.loop })
        LocalPath::remove(at(bankFolder, staged));
    SafeFile::syncFolder(bankFolder);
    removeNote(bankFolder);
    removeCopies(bankFolder, note);
    qCInfo(lcDevice) << "rolled back an unfinished bank write in" << bankFolder;
    return Outcome::RolledBack;
}

Outcome finish(const QString& bankFolder, const QString& code, Note note, QString* why)
{
    if (const QString unsafe = unsafeName(bankFolder, note); !unsafe.isEmpty())
        return drop(bankFolder, unsafe, why);
    if (note.rollBack)
        return rollBack(bankFolder, code, note, why);
    if (!note.partner.isEmpty() && !note.leads) {
        // Without its leading note (or with one that goes back) the pair was never committed.
        const std::optional<Note> lead = partnerNote(bankFolder, code, note);
        if (!lead || lead->rollBack)
            return rollBack(bankFolder, code, note, why);
    }
    if (note.clears())
        return finishClear(bankFolder, code, note, why);
    const QString staged[] = { note.record, note.blockMap, note.loop };
    const QString finals[] = { VolumeLayout::recordPath(bankFolder, code), VolumeLayout::blockMapPath(bankFolder),
        VolumeLayout::loopPath(bankFolder) };
    // The renames happen in this order: the ones already done are the first ones.
    int firstLeft = 3;
    for (int i = 0; i < 3; ++i) {
        if (present(bankFolder, staged[i])) {
            firstLeft = i;
            break;
        }
    }
    for (int i = firstLeft; i < 3; ++i) {
        if (!present(bankFolder, staged[i]))
            return rollBack(bankFolder, code, note, why); // a staged file was lost
    }
    // The note describes the bank only while its loop is one the write left there: the old
    // one before the loop's rename, the new one after it.
    const LoopNow loop = loopNow(bankFolder, note);
    const QString other = QStringLiteral("the bank's loop is neither the one the write replaced nor the one it wrote");
    if (firstLeft < 3 && loop.isOther())
        return drop(bankFolder, other, why);
    if (firstLeft == 3 && !loop.isNew) {
        // No temporary left and not the new loop: either the staged loop was lost before its
        // rename (the old loop is there), or the pedal recorded over the bank since.
        if (!loop.isOld)
            return drop(bankFolder, other, why);
        return rollBack(bankFolder, code, note, why);
    }
    for (int i = firstLeft; i < 3; ++i) {
        if (!SafeFile::replaceFile(at(bankFolder, staged[i]), finals[i], why))
            return Outcome::Failed;
    }
    SafeFile::syncFolder(bankFolder);
    removeCopies(bankFolder, note);
    // The bank is whole; its note still commits the other bank of the pair until that one has
    // let go of its own.
    if (note.leads && partnerNote(bankFolder, code, note)) {
        qCInfo(lcDevice) << "finished" << bankFolder << "- its note stays until" << note.partner << "is finished";
        return Outcome::Held;
    }
    removeNote(bankFolder);
    qCInfo(lcDevice) << "finished an interrupted bank write in" << bankFolder;
    return Outcome::RolledForward;
}

} // namespace BankCommit
