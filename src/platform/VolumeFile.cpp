/*
 * Opens and reads files through a chain of checks that ends on the descriptor itself. open() does
 * the work: it opens the folder, then the name relative to that folder, then judges the result
 * with fstat. openFile() and read() both go through it, while inspect() only looks at a name and
 * also supplies open() with a reason when opening fails. The outcome travels as a State, with the
 * text and the errno in optional out-parameters.
 */
#include "VolumeFile.h"

#include "LocalPath.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VolumeFile {

namespace {

    void say(QString* why, const QString& text)
    {
        if (why)
            *why = text;
    }

    QString kindOf(mode_t mode)
    {
        if (S_ISLNK(mode))
            return QStringLiteral("a symbolic link");
        if (S_ISDIR(mode))
            return QStringLiteral("a folder");
        if (S_ISFIFO(mode))
            return QStringLiteral("a FIFO");
        if (S_ISCHR(mode) || S_ISBLK(mode))
            return QStringLiteral("a device node");
        if (S_ISSOCK(mode))
            return QStringLiteral("a socket");
        return QStringLiteral("not a regular file");
    }

    // Why `st` is not a plain file; empty when it is one.
    QString refusal(const QString& path, const struct stat& st)
    {
        if (!S_ISREG(st.st_mode))
            return QStringLiteral("%1 is %2, not a regular file; it was not touched")
                .arg(shown(path), kindOf(st.st_mode));
        if (st.st_nlink != 1)
            return QStringLiteral("%1 has %2 hard links, so it is shared with another file; it was not touched")
                .arg(shown(path))
                .arg(st.st_nlink);
        return {};
    }

    QString errorText(const QString& path, int error)
    {
        return QStringLiteral("cannot open %1: %2").arg(shown(path), QString::fromLocal8Bit(std::strerror(error)));
    }

    // The folder of `path`, opened without following its own last component.
    int openFolder(const QString& path)
    {
        const QString folder = QFileInfo(path).path();
        // O_DIRECTORY makes a link in the folder's place fail instead of being opened as itself,
        // which O_PATH with O_NOFOLLOW alone would do. O_PATH is enough for openat() and needs no
        // read permission on the folder.
        return LocalPath::open(folder, O_PATH | O_DIRECTORY | O_NOFOLLOW);
    }

} // namespace

State inspect(const QString& path, QString* why)
{
    struct stat st { };
    if (::lstat(LocalPath::encode(path).constData(), &st) != 0) {
        // ENOTDIR means that something above the name is not a folder, so nothing can stand at
        // this path.
        if (errno == ENOENT || errno == ENOTDIR)
            return State::Missing;
        say(why, errorText(path, errno));
        return State::Refused;
    }
    if (const QString refused = refusal(path, st); !refused.isEmpty()) {
        say(why, refused);
        return State::Refused;
    }
    return State::Plain;
}

int open(const QString& path, int flags, QString* why, State* state, int* error)
{
    if (error)
        *error = 0;
    auto result = [&](State s, int fd) {
        if (state)
            *state = s;
        return fd;
    };
    const int folder = openFolder(path);
    if (folder < 0) {
        const int e = errno;
        say(why,
            e == ENOTDIR || e == ELOOP
                ? QStringLiteral("%1 is not in a folder of the volume; it was not touched").arg(shown(path))
                : errorText(path, e));
        // A missing folder, or something else in its place, is no I/O failure, so `error` stays 0
        // for those.
        if (error && e != ENOENT && e != ENOTDIR && e != ELOOP)
            *error = e;
        return result(e == ENOENT ? State::Missing : State::Refused, -1);
    }
    const QByteArray leaf = LocalPath::encode(QFileInfo(path).fileName());
    // O_NONBLOCK keeps a FIFO without a writer from hanging the open. O_CREAT is dropped, since no
    // mode is passed.
    const int fd
        = ::openat(folder, leaf.constData(), (flags & ~O_CREAT) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // Saved at once, since close() may overwrite errno.
    const int e = errno;
    ::close(folder);
    if (fd < 0) {
        if (e == ENOENT)
            return result(State::Missing, -1);
        // O_NOFOLLOW on a link fails with ELOOP: say what it is rather than "too many levels".
        if (State s = inspect(path, why); s == State::Refused)
            return result(s, -1);
        say(why, errorText(path, e));
        if (error)
            *error = e;
        return result(State::Refused, -1);
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        if (error)
            *error = errno;
        say(why, errorText(path, errno));
        ::close(fd);
        return result(State::Refused, -1);
    }
    if (const QString refused = refusal(path, st); !refused.isEmpty()) {
        say(why, refused);
        ::close(fd);
        return result(State::Refused, -1);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return result(State::Plain, fd);
}

bool openFile(QFile& file, const QString& path, int qtOpenMode, QString* why, State* stateOut, int* error)
{
    const auto mode = QIODevice::OpenMode(qtOpenMode);
    int flags = O_RDONLY;
    // ReadWrite contains the WriteOnly bit too, so it has to be tested first.
    if ((mode & QIODevice::ReadWrite) == QIODevice::ReadWrite)
        flags = O_RDWR;
    else if (mode & QIODevice::WriteOnly)
        flags = O_WRONLY;
    State state = State::Missing;
    const int fd = open(path, flags, why, &state, error);
    if (stateOut)
        *stateOut = state;
    if (fd < 0) {
        // open() sets no text when only the file itself is missing, so the caller's message is
        // made here.
        if (state == State::Missing)
            say(why, QStringLiteral("%1 does not exist").arg(shown(path)));
        return false;
    }
    // Once this succeeds `file` closes the descriptor; when it fails, the descriptor is still ours
    // to close.
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        say(why, errorText(path, EIO));
        ::close(fd);
        return false;
    }
    return true;
}

std::optional<QByteArray> read(const QString& path, qint64 maxBytes, QString* why, State* state)
{
    State s = State::Missing;
    const int fd = open(path, O_RDONLY, why, &s);
    if (state)
        *state = s;
    if (fd < 0)
        return std::nullopt;
    struct stat st { };
    ::fstat(fd, &st);
    // Checked before the buffer is allocated, so that a huge file costs no memory.
    if (st.st_size > maxBytes) {
        say(why,
            QStringLiteral("%1 holds %2 bytes, more than the %3 such a file can have; it was not read")
                .arg(shown(path))
                .arg(static_cast<qint64>(st.st_size))
                .arg(maxBytes));
        ::close(fd);
        if (state)
            *state = State::Refused;
        return std::nullopt;
    }
    // One byte beyond the size tells a file that grew since fstat from one that did not.
    QByteArray bytes(static_cast<qsizetype>(std::max<qint64>(st.st_size, 0) + 1), Qt::Uninitialized);
    // A 1000-byte file gets a 1001-byte buffer: a read of 1000 and then one of 0 end the loop with
    // room left, while a file that has grown fills all 1001 and is refused.
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            say(why,
                QStringLiteral("cannot read %1: %2").arg(shown(path), QString::fromLocal8Bit(std::strerror(errno))));
            ::close(fd);
            if (state)
                *state = State::Refused;
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    if (got == bytes.size()) {
        say(why, QStringLiteral("%1 grew while it was read").arg(shown(path)));
        if (state)
            *state = State::Refused;
        return std::nullopt;
    }
    // Drops the spare byte, and the unfilled rest if the file shrank meanwhile.
    bytes.truncate(got);
    return bytes;
}

QString shown(const QString& path)
{
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.path()).fileName();
    // /media/BANK3/LOOPER.WAV becomes "BANK3's LOOPER.WAV"; a file directly under / has no folder
    // name and is shown by its own name alone.
    return folder.isEmpty() ? info.fileName() : QStringLiteral("%1's %2").arg(folder, info.fileName());
}

QString printable(const QString& text)
{
    QString shown;
    // Replaced one for one, so a line break turns into U+FFFD and the length stays the same.
    // Format characters are tested by category as well, since they can reorder the text around
    // them.
    for (const QChar c : text)
        shown += c.isPrint() && c.category() != QChar::Other_Format ? c : QChar::ReplacementCharacter;
    return shown;
}

} // namespace VolumeFile
