#include "BankLock.h"

#include "platform/LocalPath.h"
#include "platform/Logging.h"
#include "platform/VolumeFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QThread>
#include <vector>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QLockFile>
#endif

namespace {

constexpr int kPollMs = 25;
constexpr int kFallbackTimeoutMs = 5000;

QString programName()
{
    if (QCoreApplication::instance())
        return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return QStringLiteral("unknown program");
}

// "brumoctl 4711 studio": one line, as the holder writes it.
QByteArray holderLine()
{
    return QStringLiteral("%1 %2 %3\n")
        .arg(programName())
        .arg(QCoreApplication::applicationPid())
        .arg(QSysInfo::machineHostName())
        .toUtf8();
}

// The lock file is on the pedal's volume, so its text is anyone's.
using VolumeFile::printable;

QString describeHolder(const QString& code, const QByteArray& content)
{
    const QStringList fields = printable(QString::fromUtf8(content).trimmed()).split(QLatin1Char(' '));
    if (fields.size() == 3 && !fields[0].isEmpty())
        return QStringLiteral("%1 is in use by %2 (process %3 on %4); try again when it has finished")
            .arg(code, fields[0], fields[1], fields[2]);
    return QStringLiteral("%1 is in use by another program; try again when it has finished").arg(code);
}

void say(BankLock::Error* why, BankLock::Failure code, const QString& text)
{
    if (why)
        *why = BankLock::Error { code, text };
}

} // namespace

#if defined(Q_OS_UNIX)

struct BankLock::Handle {
    int fd = -1;
    bool shared = false;
    // Taken again by the thread that already held it: only the outer hold has the file.
    bool nested = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool lent = false;
};

namespace {

// The locks this thread holds and lends to what it calls (lendToThisThread), by their file. An
// operation that holds a bank for its whole length (a restore) calls writers that take the same
// bank's lock on their own; on the same thread that is the same holder, not a second writer to
// wait for. Locks not lent keep out every other holder, on this thread too.
struct HeldHere {
    dev_t device = 0;
    ino_t inode = 0;
    bool shared = false;
    int depth = 0;
};
thread_local std::vector<HeldHere> tHeldHere;

HeldHere* heldHere(dev_t device, ino_t inode)
{
    for (HeldHere& h : tHeldHere) {
        if (h.device == device && h.inode == inode)
            return &h;
    }
    return nullptr;
}

enum class Attempt { Taken, Busy, Failed };

// "user alice" for the owner of `st`, or "user id 1001" when the system has no name for it.
QString ownerName(uid_t uid)
{
    struct passwd entry { };
    struct passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QStringLiteral("user %1").arg(printable(QString::fromLocal8Bit(found->pw_name)));
    return QStringLiteral("user id %1").arg(uid);
}

// Why the lock of `subject` (a bank, or a restore's room) could not be taken, said without the
// lock file's name: for one that another user's Brumo left behind (this user may neither open
// nor replace it), who owns it and how to clear it.
QString openRefusal(const QString& subject, const QString& path, int error)
{
    const QString base = QStringLiteral("%1 cannot be reserved for this work: %2")
                             .arg(subject, QString::fromLocal8Bit(std::strerror(error)));
    struct stat st { };
    if ((error != EACCES && error != EPERM) || ::lstat(LocalPath::encode(path).constData(), &st) != 0
        || st.st_uid == ::geteuid())
        return base;
    const QString owner = ownerName(st.st_uid);
    return QStringLiteral("%1. A Brumo run as %2 left its mark on %3, and this user may not take it over. Once no "
                          "Brumo of %2 is running, writing to %3 once with Brumo as that user (or as root) clears it.")
        .arg(base, owner, subject);
}

// One non-blocking attempt. A file that the holder removed while we opened it is retried, so
// that two writers can never each hold a lock on a different file of the same name.
BankLock::Failure failureOf(int error)
{
    switch (error) {
    case EROFS:
        return BankLock::Failure::ReadOnly;
    case EACCES:
    case EPERM:
        return BankLock::Failure::NotPermitted;
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
        return BankLock::Failure::Gone;
    default:
        return BankLock::Failure::Io;
    }
}

// Whether the open lock file is one we may truncate and write: a regular file with no other
// name. A hard link to another bank's loop, or a FIFO, put there under the lock's name is
// replaced instead (only the name is removed; what it points at stays as it was).
bool isOwnLockFile(int fd)
{
    struct stat st { };
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

Attempt attempt(const QString& path, const QString& subject, int* fdOut, BankLock::Error* why, int lockOp = LOCK_EX)
{
    const QByteArray native = LocalPath::encode(path);
    for (int tries = 0; tries < 100; ++tries) {
        const int fd
            = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
        if (fd < 0 && errno == ELOOP) {
            // A symbolic link under the lock's name: the link goes, never what it names.
            qCWarning(lcDevice).noquote() << path << "is a symbolic link, not a lock file; replacing it";
            if (::unlink(native.constData()) != 0 && errno != ENOENT) {
                say(why, failureOf(errno),
                    QStringLiteral("%1 cannot be reserved for this work: the pedal holds a link that cannot be "
                                   "removed where its mark goes")
                        .arg(subject));
                return Attempt::Failed;
            }
            continue;
        }
        if (fd < 0) {
            const int e = errno;
            if (e == EROFS)
                say(why, failureOf(e), QStringLiteral("The pedal is read-only: nothing can be written to it."));
            else
                say(why, failureOf(e), openRefusal(subject, path, e));
            return Attempt::Failed;
        }
        if (!isOwnLockFile(fd)) {
            ::close(fd);
            qCWarning(lcDevice).noquote() << path << "is not a plain lock file (a hard link, a FIFO); replacing it";
            if (::unlink(native.constData()) != 0 && errno != ENOENT) {
                say(why, failureOf(errno),
                    QStringLiteral("%1 cannot be reserved for this work: the pedal holds a file that cannot be "
                                   "removed where its mark goes")
                        .arg(subject));
                return Attempt::Failed;
            }
            continue;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (::flock(fd, lockOp | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            if (e == EWOULDBLOCK || e == EINTR)
                return Attempt::Busy;
            say(why, failureOf(e),
                QStringLiteral("%1 cannot be reserved for this work: %2")
                    .arg(subject, QString::fromLocal8Bit(std::strerror(e))));
            return Attempt::Failed;
        }
        struct stat held {
        }, named {};
        if (::fstat(fd, &held) == 0 && ::stat(native.constData(), &named) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino) {
            *fdOut = fd;
            return Attempt::Taken;
        }
        ::close(fd); // the previous holder removed the file between our open and our lock
    }
    say(why, BankLock::Failure::Io,
        QStringLiteral("%1 cannot be reserved for this work: another program keeps taking it; try again").arg(subject));
    return Attempt::Failed;
}

// What the holder wrote, read as a lock file is opened: no link followed, no FIFO waited on.
QByteArray holderText(const QString& path)
{
    const int fd
        = ::open(LocalPath::encode(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return {};
    QByteArray text(256, '\0');
    struct stat st { };
    const ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, text.data(), 256) : -1;
    ::close(fd);
    text.truncate(n > 0 ? static_cast<qsizetype>(n) : 0);
    return text;
}

// Tries the lock (`lockOp`: LOCK_EX or LOCK_SH) until it is taken, refused, or `timeoutMs` has
// passed; a busy lock is then told by its holder.
bool waitForLock(const QString& path, const QString& code, int lockOp, int timeoutMs, int* fdOut, BankLock::Error* why)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        BankLock::Error error;
        switch (attempt(path, code, fdOut, &error, lockOp)) {
        case Attempt::Taken:
            return true;
        case Attempt::Failed:
            if (why)
                *why = error;
            return false;
        case Attempt::Busy:
            break;
        }
        if (waited.elapsed() >= timeoutMs) {
            say(why, BankLock::Failure::Busy, describeHolder(code, holderText(path)));
            return false;
        }
        QThread::msleep(kPollMs);
    }
}

} // namespace

void BankLock::adopt(int fd)
{
    const QByteArray line = holderLine();
    if (::ftruncate(fd, 0) != 0 || ::write(fd, line.constData(), static_cast<size_t>(line.size())) != line.size())
        qCDebug(lcDevice) << "cannot note the lock's holder in" << m_path;
    hold(fd, false);
}

void BankLock::hold(int fd, bool shared)
{
    struct stat st { };
    ::fstat(fd, &st);
    m_handle = std::make_unique<Handle>(Handle { fd, shared, false, st.st_dev, st.st_ino });
}

void BankLock::lendToThisThread()
{
    if (!m_handle || m_handle->nested || m_handle->lent || heldHere(m_handle->device, m_handle->inode))
        return;
    tHeldHere.push_back(HeldHere { m_handle->device, m_handle->inode, m_handle->shared, 1 });
    m_handle->lent = true;
}

bool BankLock::joinHeld(bool shared)
{
    struct stat st { };
    if (::lstat(LocalPath::encode(m_path).constData(), &st) != 0)
        return false;
    HeldHere* held = heldHere(st.st_dev, st.st_ino);
    // A shared hold cannot become an exclusive one: that waits as any writer does.
    if (!held || (held->shared && !shared))
        return false;
    ++held->depth;
    m_handle = std::make_unique<Handle>(Handle { -1, shared, true, st.st_dev, st.st_ino });
    return true;
}

bool BankLock::tryAcquire()
{
    if (isHeld() || joinHeld(false))
        return true;
    int fd = -1;
    if (attempt(m_path, m_code, &fd, nullptr) != Attempt::Taken)
        return false;
    adopt(fd);
    return true;
}

bool BankLock::acquire(int timeoutMs, Error* why)
{
    if (isHeld() || joinHeld(false))
        return true;
    int fd = -1;
    if (!waitForLock(m_path, m_code, LOCK_EX, timeoutMs, &fd, why))
        return false;
    adopt(fd);
    return true;
}

bool BankLock::acquireShared(int timeoutMs, Error* why)
{
    if (isHeld() || joinHeld(true))
        return true;
    int fd = -1;
    if (!waitForLock(m_path, m_code, LOCK_SH, timeoutMs, &fd, why))
        return false;
    hold(fd, true);
    return true;
}

void BankLock::release()
{
    if (!m_handle)
        return;
    HeldHere* held = heldHere(m_handle->device, m_handle->inode);
    if (m_handle->nested) {
        if (held)
            --held->depth;
        m_handle.reset();
        return;
    }
    if (held && m_handle->lent)
        tHeldHere.erase(tHeldHere.begin() + (held - tHeldHere.data()));
    // Removed while still locked: a writer that opened the old file finds it gone and retries.
    // A reader removes it only when no other reader shares it any more.
    if (!m_handle->shared || ::flock(m_handle->fd, LOCK_EX | LOCK_NB) == 0)
        ::unlink(LocalPath::encode(m_path).constData());
    ::close(m_handle->fd);
    m_handle.reset();
}

#else

struct BankLock::Handle {
    std::unique_ptr<QLockFile> file;
};

bool BankLock::tryAcquire()
{
    return acquire(0);
}

bool BankLock::acquireShared(int timeoutMs, Error* why)
{
    return acquire(timeoutMs, why);
}

bool BankLock::acquire(int timeoutMs, Error* why)
{
    if (isHeld())
        return true;
    auto file = std::make_unique<QLockFile>(m_path);
    file->setStaleLockTime(0); // a long import is not stale; only a dead holder is
    if (!file->tryLock(timeoutMs)) {
        qint64 pid = 0;
        QString host, app;
        if (file->getLockInfo(&pid, &host, &app))
            say(why, Failure::Busy,
                QStringLiteral("%1 is in use by %2 (process %3 on %4)").arg(m_code, app).arg(pid).arg(host));
        else
            say(why, Failure::Busy, QStringLiteral("%1 is in use by another program").arg(m_code));
        return false;
    }
    m_handle = std::make_unique<Handle>(Handle { std::move(file) });
    return true;
}

void BankLock::release()
{
    m_handle.reset();
}

void BankLock::lendToThisThread()
{
    // QLockFile is held per process: nothing to lend.
}

#endif

BankLock::BankLock(QString volumeRoot, QString code)
    : m_code(std::move(code))
    , m_path(lockPath(volumeRoot, m_code))
{
}

BankLock::BankLock(OnFile file)
    : m_code(std::move(file.subject))
    , m_path(std::move(file.path))
{
}

BankLock::~BankLock()
{
    release();
}

bool BankLock::isHeld() const
{
    return m_handle != nullptr;
}

int BankLock::defaultTimeoutMs()
{
    bool ok = false;
    const int fromEnv = qEnvironmentVariableIntValue("BRUMO_BANK_LOCK_WAIT_MS", &ok);
    return ok && fromEnv >= 0 ? fromEnv : kFallbackTimeoutMs;
}

QString BankLock::lockPath(const QString& volumeRoot, const QString& code)
{
    QString root = volumeRoot;
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root + QStringLiteral("/.") + code + QStringLiteral(".lock");
}
