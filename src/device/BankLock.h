#pragma once

#include <QString>
#include <memory>

// Keeps two writers (two brumoctl runs, or the window and brumoctl) out of one bank at a time.
// The lock is an advisory lock on a hidden file in the volume root, ".BANK3.lock" for BANK3
// (the root rather than the bank folder, which an import may still have to create). The
// operating system drops the lock when its holder ends, however it ends, so a writer that was
// killed never blocks the bank: its lock file may remain, but it is not locked any more.
//
// The holder writes who it is (program, process id, host) into the file, so that a writer
// that gives up waiting can say who has the bank. The holder removes the file when it lets go.
// A writer holds the lock for the whole read-modify-write of the bank: from before it looks at
// the bank's files until its last rename.
class BankLock {
public:
    enum class Failure {
        None,
        Busy, // another writer held the bank for the whole wait
        ReadOnly, // the volume is mounted read-only
        NotPermitted, // the lock file may not be created or locked here
        Gone, // the volume root is not there (the pedal was pulled)
        Io, // any other reason the lock file could not be opened or locked
    };
    // Why acquire() failed: the code to decide by, the text to show or log.
    struct Error {
        Failure code = Failure::None;
        QString text;
    };

    BankLock(QString volumeRoot, QString code);
    // The same lock on a file of the caller's choice, for anything else that one process at a
    // time may drive (a pedal's firmware update); `subject` opens the Busy text in place of the
    // bank's code.
    struct OnFile {
        QString path;
        QString subject;
    };
    explicit BankLock(OnFile file);
    ~BankLock(); // releases
    BankLock(const BankLock&) = delete;
    BankLock& operator=(const BankLock&) = delete;

    // Waits up to `timeoutMs` for the bank. When another writer keeps it (Failure::Busy) the
    // text names that writer when its file says who it is ("BANK3 is in use by brumoctl
    // (process 4711 on studio)").
    bool acquire(int timeoutMs, Error* why = nullptr);
    // The lock's shared form, for reading a bank: readers hold it together, and a writer waits
    // until none holds it, so a reader never sees a write half done. Waits up to `timeoutMs`
    // for a writer to finish (Failure::Busy as acquire()).
    bool acquireShared(int timeoutMs, Error* why = nullptr);
    // Takes the lock only when nobody holds it; never waits.
    bool tryAcquire();
    void release();
    bool isHeld() const;
    // Lends the held lock to whatever this thread calls until it is released: a BankLock of the
    // same file taken on this thread (exclusive, or shared when this one is shared) is granted
    // at once as the same holder, and lets nothing go when released. An operation that holds
    // banks throughout (a restore) calls writers that take the banks' locks on their own.
    void lendToThisThread();

    // How long a writer waits for another one by default; the environment variable
    // BRUMO_BANK_LOCK_WAIT_MS sets it for slow media or scripts that prefer to wait longer.
    static int defaultTimeoutMs();
    static QString lockPath(const QString& volumeRoot, const QString& code);

private:
    struct Handle;
    void adopt(int fd);
    void hold(int fd, bool shared);
    // Joins a hold of the same lock file that this thread already has (see the .cpp).
    bool joinHeld(bool shared);
    QString m_code;
    QString m_path;
    std::unique_ptr<Handle> m_handle;
};
