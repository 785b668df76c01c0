/*
 * Puts new file content in place by renaming a finished temporary over the target. The first
 * write() does it all in one call through QSaveFile, while StagedFile splits it up: create() makes
 * the temporary, write() fills it, sync() forces it to the disk and commit() renames it. commit()
 * does not sync, so a caller that needs the content on disk before the rename must call sync()
 * first. The free functions serve both the staged steps and callers that handle descriptors,
 * folders or whole volumes themselves.
 */
#include "SafeFile.h"

#include "LocalPath.h"
#include "Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace SafeFile {

bool write(const QString& path, const QByteArray& bytes, QString* error)
{
    // QSaveFile writes to a temporary in the target's folder, syncs it to disk on commit and
    // renames it into place; cancelWriting() removes the temporary.
    QSaveFile file(path);
    // With the fallback on, QSaveFile would write straight into the old file where no temporary
    // can be made, and an interrupted write would leave it torn.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // A short write counts as a failure too, so partial content never reaches commit().
    if (file.write(bytes) != bytes.size()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace SafeFile

namespace SafeFile {

namespace {

    void setError(QString* error, const QString& why)
    {
        if (error)
            *error = why;
    }

    std::filesystem::path nativePath(const QString& path)
    {
        // Built from the path's own bytes, so names that are not UTF-8 reach std::filesystem
        // unchanged.
        return std::filesystem::path(LocalPath::encode(path).toStdString());
    }

} // namespace

bool syncFile(const QString& path, QString* error)
{
    QFile f;
    // Read-write without truncation: the descriptor must allow the flush on every platform.
    if (!LocalPath::openFile(f, path, QIODevice::ReadWrite)) {
        setError(error, f.errorString());
        return false;
    }
    // The descriptor still belongs to f, which closes it on return, after the flush.
    return syncDescriptor(f.handle(), error);
}

bool syncDescriptor(int fd, QString* error)
{
#if defined(Q_OS_UNIX)
    if (::fsync(fd) != 0) {
        setError(error,
            QStringLiteral("the new file cannot be forced to the disk: %1")
                .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
#else
    Q_UNUSED(fd);
    Q_UNUSED(error);
#endif
    return true;
}

void syncFolder(const QString& path)
{
#if defined(Q_OS_UNIX)
    // O_DIRECTORY makes the open fail on anything but a folder; a failure is passed over in
    // silence.
    const int fd = ::open(LocalPath::encode(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(path);
#endif
}

bool syncVolume(const QString& path, QString* error)
{
#if defined(Q_OS_LINUX)
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the process's controlling one.
    const int fd = ::open(LocalPath::encode(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        setError(error, QStringLiteral("cannot sync %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    const int synced = ::syncfs(fd);
    // close() may change errno, so the reason is saved before it and put back for the caller on
    // failure.
    const int why = errno;
    ::close(fd);
    if (synced != 0) {
        setError(error, QStringLiteral("cannot sync %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(why))));
        errno = why;
        return false;
    }
    return true;
#else
    // No per-file-system sync here: everything.
    Q_UNUSED(path);
    Q_UNUSED(error);
    ::sync();
    return true;
#endif
}

std::optional<QString> replaceableTarget(const QString& path, QString* why)
{
    // Links are followed one at a time (relative ones from their own folder), as the kernel
    // would, up to its own limit of hops.
    QString at = QFileInfo(path).absoluteFilePath();
    // Each pass looks at one name: for a link to a link to a regular file, two passes follow the
    // links and the third returns the file. Links that form a loop use up the 40 passes and end in
    // the error below.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        // symlink_status describes the link itself; plain status would follow it and the symlink
        // case would never be seen.
        const auto status = std::filesystem::symlink_status(nativePath(at), ec);
        if (ec || status.type() == std::filesystem::file_type::not_found) {
            // A missing name is acceptable as long as its folder exists. This is also how a
            // dangling link yields the file to create.
            if (LocalPath::kind(QFileInfo(at).absolutePath()) != LocalPath::Kind::Folder) {
                setError(why, QStringLiteral("%1: no such folder").arg(QFileInfo(at).absolutePath()));
                return std::nullopt;
            }
            return at;
        }
        switch (status.type()) {
        case std::filesystem::file_type::regular:
            return at;
        case std::filesystem::file_type::symlink: {
            const auto target = std::filesystem::read_symlink(nativePath(at), ec);
            if (ec) {
                setError(why, QStringLiteral("%1: %2").arg(at, QString::fromStdString(ec.message())));
                return std::nullopt;
            }
            const QString next = LocalPath::decode(QByteArray::fromStdString(target.native()));
            // A relative target counts from the link's folder: /a/b/link naming ../c.wav becomes
            // /a/b/../c.wav, which cleanPath shortens to /a/c.wav.
            at = QFileInfo(next).isAbsolute() ? next : QFileInfo(at).absoluteDir().filePath(next);
            at = QDir::cleanPath(at);
            continue;
        }
        case std::filesystem::file_type::directory:
            setError(why, QStringLiteral("%1 is a folder, not a regular file").arg(at));
            return std::nullopt;
        default:
            setError(why, QStringLiteral("%1 is not a regular file").arg(at));
            return std::nullopt;
        }
    }
    setError(why, QStringLiteral("%1: too many levels of symbolic links").arg(path));
    return std::nullopt;
}

bool replaceFile(const QString& from, const QString& to, QString* error)
{
    std::error_code ec;
    // A rename works only within one file system; across two it fails and is reported, with no
    // copy made instead.
    std::filesystem::rename(nativePath(from), nativePath(to), ec);
    if (ec) {
        // Said without the names: the caller knows what the file is to the user (a bank's loop,
        // their backup), and a temporary's name means nothing to them.
        qCDebug(lcDevice) << "cannot rename" << from << "to" << to << ec.message().c_str();
        setError(
            error, QStringLiteral("the new file cannot be put in place: %1").arg(QString::fromStdString(ec.message())));
        return false;
    }
    return true;
}

StagedFile::StagedFile(QString finalPath)
    : m_finalPath(std::move(finalPath))
{
}

StagedFile::~StagedFile()
{
    discard();
}

bool StagedFile::create(QString* error)
{
    int fd = -1;
    // Uses the overload below and closes the descriptor at once, leaving only the empty file and
    // its name.
    if (!create(error, &fd))
        return false;
    ::close(fd);
    return true;
}

bool StagedFile::create(QString* error, int* descriptor)
{
    *descriptor = -1;
    // Removes an uncommitted temporary of an earlier create(), which would otherwise be left
    // behind once m_tempPath is overwritten.
    discard();
    const QFileInfo final(m_finalPath);
    // Made from the name's own bytes, so a folder or a name that is not UTF-8 gets its
    // temporary beside it all the same.
    QByteArray pattern
        = LocalPath::encode(final.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX").arg(final.fileName())));
    // mkostemp writes the chosen name over the six X's, so the buffer must be writable and
    // afterwards holds the real name: loop.wav may give .loop.wav.a1B2c3.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        qCDebug(lcDevice) << "cannot create a temporary in" << final.absolutePath();
        setError(error,
            QStringLiteral("no new file can be made there: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    *descriptor = fd;
    m_tempPath = LocalPath::decode(pattern);
    m_committed = false;
    return true;
}

bool StagedFile::write(const QByteArray& bytes, QString* error)
{
    QFile f;
    // Truncate makes each call replace the whole content, even when the earlier bytes were longer.
    if (m_tempPath.isEmpty() || !LocalPath::openFile(f, m_tempPath, QIODevice::WriteOnly | QIODevice::Truncate)) {
        setError(error, f.errorString());
        return false;
    }
    // QFile buffers, so a full disk may show only at flush(); left to the destructor, that error
    // would be lost.
    if (f.write(bytes) != bytes.size() || !f.flush()) {
        setError(error, f.errorString());
        return false;
    }
    return true;
}

void StagedFile::setOrdinaryPermissions()
{
    // Some file systems (FAT) have no permissions to set; the content is what matters there.
    if (!m_tempPath.isEmpty())
        ::chmod(LocalPath::encode(m_tempPath).constData(), 0644);
}

bool StagedFile::sync(QString* error)
{
    if (m_tempPath.isEmpty()) {
        setError(error, QStringLiteral("no new file was made for it"));
        return false;
    }
    // The mode is changed before the fsync, so one flush covers both it and the content.
    setOrdinaryPermissions();
    return syncFile(m_tempPath, error);
}

bool StagedFile::commit(QString* error)
{
    if (m_tempPath.isEmpty()) {
        setError(error, QStringLiteral("no new file was made for it"));
        return false;
    }
    // After a failed rename the temporary stays, so commit() can be tried again; discard() or the
    // destructor removes it.
    if (!replaceFile(m_tempPath, m_finalPath, error))
        return false;
    // m_tempPath still holds the old name after the rename, and this flag keeps discard() from
    // unlinking whatever bears that name later.
    m_committed = true;
    return true;
}

void StagedFile::discard()
{
    if (!m_committed && !m_tempPath.isEmpty())
        ::unlink(LocalPath::encode(m_tempPath).constData());
    // With both reset, a repeated call does nothing and create() can start over. isCommitted() is
    // false from here on, even after a commit.
    m_tempPath.clear();
    m_committed = false;
}

} // namespace SafeFile
