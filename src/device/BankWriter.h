#pragma once

#include "BankCommit.h"
#include "BankLock.h"
#include "formats/TrackRecord.h"
#include "platform/SafeFile.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

// The bank's lock (BankLock) is taken by prepare() and held until commit() has put the last
// file in place or discard() has cleaned up: no other writer touches the bank in between.
//
// Puts a new loop into a bank without ever leaving the bank half-written. The new LOOPER.WAV,
// the track record and SYS.SYS are first written under temporary names in the bank folder
// itself (so on the pedal's volume, and a rename away from their final names), synced, and
// only when all three are complete renamed into place, record first, then SYS.SYS, then
// LOOPER.WAV: the order in which the pedal expects to find a consistent bank.
//
// Any failure before the renames removes the temporaries and leaves the bank's old files as
// they were. Before the first rename a commit note (BankCommit) names the staged files and the
// saved copies of the old record and block map; should a rename fail, the record and SYS.SYS
// already renamed are put back from those copies. Should the process die or the pedal go away
// between the renames, the note lets the next scan or write finish the commit, or undo it
// (BankRepair). prepare() itself first settles such leftovers, of every bank whose lock is free.
class BankWriter {
public:
    // Points at which a test may change the world under the writer (pull the volume, fill it).
    enum class Step {
        Prepared, // free space checked, bank folder present, loop temporary created
        RecordStaged, // new record written under its temporary name
        BlockMapStaged, // new SYS.SYS written under its temporary name
        Synced, // all temporaries and the commit note on the disk, nothing renamed yet
        RecordInPlace,
        BlockMapInPlace,
        LoopInPlace,
        // Inside each commit note's write (BankCommit::writeNote), and after a pair's note is
        // removed: a swap or an emptying stopped between its system calls.
        HistorySynced, // the bank's old content in the history, synced, not yet marked complete
        HistoryComplete, // the history's entry complete; the note not yet begun
        NoteCreated,
        NoteWritten,
        NoteSynced,
        NoteInPlace,
        NoteRemoved,
    };
    using StepHook = std::function<void(Step)>;
    // The step's name as the enumerator spells it ("Synced"), for hooks set from outside the
    // process; stepNamed() is its inverse and knows no other names.
    static QString stepName(Step step);
    static std::optional<Step> stepNamed(const QString& name);
    // The note's steps, told to `hook` (for BankCommit::writeNote).
    static BankCommit::NoteHook noteHook(const StepHook& hook);

    enum class Failure {
        None,
        Locked, // another writer kept the bank for the whole wait
        NoSpace, // the volume has no room for the new loop beside the old files
        Foreign, // the bank's entry is not a folder of this volume (a link, a plain file), or one of
                 // its record, SYS.SYS and LOOPER.WAV is not a plain file (a link, a FIFO, a hard link)
        Unfinished, // an earlier write of the bank could neither be finished nor undone
        ReadOnly, // the volume is mounted read-only
        NotPermitted, // the bank's lock may not be taken here
        Gone, // the volume is not there any more
        Io, // any other read, write, sync or rename that failed
        NothingStaged, // commit() without a successful prepare()
    };
    // Why prepare() or commit() failed: the code to decide by, the text to show or log.
    struct Error {
        Failure code = Failure::None;
        QString text;
    };
    // Bytes free for a new file at `path` (a folder); a negative answer means unknown.
    using FreeSpaceQuery = std::function<qint64(const QString& path)>;

    BankWriter(QString bankFolder, QString code);
    ~BankWriter();
    BankWriter(const BankWriter&) = delete;
    BankWriter& operator=(const BankWriter&) = delete;

    // Takes the bank's lock (waiting for another writer as BankLock says), checks that the
    // volume has room for a LOOPER.WAV of `loopFileBytes` bytes (header
    // included) beside the old files, creates the bank folder when it is missing, and creates
    // the temporary that the new LOOPER.WAV is written to.
    bool prepare(qint64 loopFileBytes, Error* error = nullptr);

    // Where the new LOOPER.WAV is written before commit(). Empty before prepare().
    QString stagedLoopPath() const;
    // The staged loop as prepare() created it, open for reading and writing, so that a writer
    // filling it needs no second open on the pedal; -1 before prepare() and once sealed,
    // committed or discarded. The writer keeps it: the caller never closes it.
    int stagedLoopDescriptor() const { return m_loopFd; }
    // The loop is complete, written through stagedLoopDescriptor(): through that same
    // descriptor it gets an ordinary file's permissions, is forced to the disk and its
    // fingerprint for the commit note is read; then the descriptor is closed. commit() then
    // neither syncs the loop nor reads it again, and the note holds the print of what was
    // written: a staged loop changed or cut short after this no longer matches it.
    bool sealStagedLoop(Error* error = nullptr);

    // Stages the record and SYS.SYS for `record` (the block map from its totaltime), syncs
    // the three files and renames them into place.
    bool commit(const TrackRecord& record, Error* error = nullptr);

    // Removes every temporary, and the bank folder when prepare() created it and it is still
    // empty. Called by the destructor unless commit() succeeded.
    void discard();

    void setStepHook(StepHook hook) { m_hook = std::move(hook); }
    // The SYS.SYS that commit() writes, in place of the one made from the record's totaltime:
    // a restore or a copy carries the bank's own block map as it was.
    void setBlockMap(QByteArray bytes) { m_blockMapBytes = std::move(bytes); }
    // The record file's bytes as they are to stand, in place of the record given to commit():
    // an undo puts back a record byte for byte, whatever its length.
    void setRecordBytes(QByteArray bytes) { m_recordBytes = std::move(bytes); }
    // The bank ends without a SYS.SYS (an undo puts back a bank that had none): nothing is
    // staged for it, and the old one is removed after the loop's rename.
    void setWithoutBlockMap() { m_withoutBlockMap = true; }
    void setFreeSpaceQuery(FreeSpaceQuery query) { m_freeSpace = std::move(query); }
    // The staged files (the loop, the record, SYS.SYS and the saved copies of the old ones) are
    // made durable by one sync of the whole volume rather than one sync each: for a writer that
    // has just staged many files on the volume (a restore), which one call flushes together.
    void setVolumeSync(bool on) { m_volumeSync = on; }
    // How long prepare() waits for another writer; negative: BankLock's default.
    void setLockTimeout(int ms) { m_lockTimeoutMs = ms; }

    // Room kept beyond the files' own sizes: allocation units and the folder entries.
    static constexpr qint64 kSpaceMargin = 256 * 1024;

    static qint64 systemFreeSpace(const QString& path);
    // What a write that needs `needed` bytes where `available` are free tells the user: the
    // room it lacks, in MB rounded up.
    static QString noSpaceText(qint64 needed, qint64 available);

private:
    // A file operation failed with `text`: the code says whether the volume went away or
    // turned read-only under us, or the operation itself failed.
    void failedIo(Error* error, const QString& text) const;
    void closeLoopDescriptor();
    void step(Step s)
    {
        if (m_hook)
            m_hook(s);
    }

    QString m_folder;
    QString m_code;
    bool m_createdFolder = false;
    bool m_committed = false;
    std::unique_ptr<SafeFile::StagedFile> m_loop;
    int m_loopFd = -1;
    QByteArray m_sealedLoopPrint; // empty until sealStagedLoop()
    std::unique_ptr<SafeFile::StagedFile> m_record;
    std::unique_ptr<SafeFile::StagedFile> m_blockMap;
    std::unique_ptr<SafeFile::StagedFile> m_oldRecord; // saved copies, until the bank is whole
    std::unique_ptr<SafeFile::StagedFile> m_oldBlockMap;
    StepHook m_hook;
    std::optional<QByteArray> m_blockMapBytes;
    std::optional<QByteArray> m_recordBytes;
    bool m_withoutBlockMap = false;
    FreeSpaceQuery m_freeSpace;
    int m_lockTimeoutMs = -1;
    bool m_volumeSync = false;
    std::unique_ptr<BankLock> m_lock;
};
