/*
 * Turns file names between raw bytes and QString without losing any byte, and does file and folder
 * work on those names through POSIX calls. decode and encode are the two halves: bytes that are
 * not valid UTF-8 become lone low surrogates on the way in and the same bytes on the way out.
 * Paths pass through encode just before a system call, and names that come back from the system
 * pass through decode. kind, openFile and entries build on open, which falls back to a
 * folder-by-folder walk when the path is too long for one call.
 */
#include "LocalPath.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace LocalPath {

namespace {

    // A byte that fails as UTF-8 is at least 0x80, since ASCII is accepted as it stands, so
    // escapes fall in U+DC80..U+DCFF, the range encode turns back. Byte 0xFF becomes U+DCFF.
    constexpr char16_t kEscapeBase = 0xDC00;

    // Length of the valid UTF-8 sequence starting at s[i] (its code point in `cp`), or 0 when
    // the bytes there are not one (overlong forms, encoded surrogates and values beyond
    // U+10FFFF included).
    int validSequence(const QByteArray& s, qsizetype i, char32_t& cp)
    {
        const auto byte = [&](qsizetype k) { return static_cast<unsigned char>(s[k]); };
        const unsigned char b0 = byte(i);
        int len = 0;
        char32_t min = 0;
        if (b0 < 0x80) {
            cp = b0;
            return 1;
        }
        if ((b0 & 0xE0) == 0xC0) {
            len = 2;
            cp = b0 & 0x1F;
            min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3;
            cp = b0 & 0x0F;
            min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4;
            cp = b0 & 0x07;
            min = 0x10000;
        } else {
            return 0;
        }
        // Checked before the continuation bytes are read, so a sequence cut off at the end of the
        // name is refused without reading past it.
        if (i + len > s.size())
            return 0;
        for (int k = 1; k < len; ++k) {
            const unsigned char b = byte(i + k);
            if ((b & 0xC0) != 0x80)
                return 0;
            cp = (cp << 6) | (b & 0x3F);
        }
        // `min` refuses overlong forms: C0 AF would give 0x2F, a slash, and be written back as one
        // byte, naming another file. Refusing surrogates keeps a lone one in decoded text
        // unambiguous: it is an escape.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return 0;
        return len;
    }

    void appendUtf8(QByteArray& out, char32_t cp)
    {
        if (cp < 0x80) {
            out.append(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.append(static_cast<char>(0xC0 | (cp >> 6)));
            out.append(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.append(static_cast<char>(0xE0 | (cp >> 12)));
            out.append(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.append(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.append(static_cast<char>(0xF0 | (cp >> 18)));
            out.append(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.append(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.append(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Opens a path too long for one open(2) by descending folder by folder with openat.
    int openWalking(const QByteArray& path, int flags, mode_t mode)
    {
        int dir = path.startsWith('/') ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
        if (path.startsWith('/') && dir < 0)
            return -1;
        // Trailing slashes leave empty parts, which are dropped so that `last` is the real leaf:
        // "/a/b/" walks through a and opens b. For "/" nothing remains and the leaf becomes ".".
        const QList<QByteArray> parts = path.split('/');
        qsizetype last = parts.size() - 1;
        while (last > 0 && parts[last].isEmpty())
            --last;
        for (qsizetype i = 0; i < last; ++i) {
            if (parts[i].isEmpty())
                continue;
            // O_PATH: folders that may be searched but not listed are passed through as open(2) would.
            const int next = ::openat(dir, parts[i].constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            // close() may overwrite errno, and open's callers read the cause of the failure from
            // it.
            const int saved = errno;
            if (dir != AT_FDCWD)
                ::close(dir);
            if (next < 0) {
                errno = saved;
                return -1;
            }
            dir = next;
        }
        const QByteArray leaf = parts[last].isEmpty() ? QByteArray(".") : parts[last];
        const int fd = ::openat(dir, leaf.constData(), flags | O_CLOEXEC, mode);
        const int saved = errno;
        if (dir != AT_FDCWD)
            ::close(dir);
        errno = saved;
        return fd;
    }

} // namespace

QString decode(const QByteArray& bytes)
{
    QString out;
    // Enough for any input: a byte gives at most one UTF-16 unit, and a four-byte sequence gives
    // two.
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const int len = validSequence(bytes, i, cp);
        if (len == 0) {
            out.append(QChar(static_cast<char16_t>(kEscapeBase | static_cast<unsigned char>(bytes[i]))));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            out.append(QChar(static_cast<char16_t>(cp)));
        }
        i += len;
    }
    return out;
}

QByteArray encode(const QString& path)
{
    QByteArray out;
    out.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path.at(i).unicode();
        // Pairs must be tested before escapes, because the low half of a real pair can lie in the
        // escape range: U+1F480 is D83D DC80.
        if (QChar::isHighSurrogate(c) && i + 1 < path.size() && QChar::isLowSurrogate(path.at(i + 1).unicode())) {
            appendUtf8(out, QChar::surrogateToUcs4(c, path.at(i + 1).unicode()));
            ++i;
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            out.append(static_cast<char>(c & 0xFF));
        } else if (QChar::isSurrogate(c)) {
            // Other lone surrogates have no UTF-8 form and stand for no byte, so they become the
            // replacement character.
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

int open(const QString& path, int flags, mode_t mode)
{
    const QByteArray bytes = encode(path);
    if (bytes.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    const int fd = ::open(bytes.constData(), flags | O_CLOEXEC, mode);
    // errno means something only after a failure. A single component that is too long fails in the
    // walk as well.
    if (fd >= 0 || errno != ENAMETOOLONG)
        return fd;
    return openWalking(bytes, flags, mode);
}

// `size` is written for a regular file alone. A dangling symlink, or a path that cannot be
// reached, is Missing.
Kind kind(const QString& path, qint64* size)
{
    // A descriptor opened with O_PATH follows symlinks and needs no read permission, and
    // works for long paths as well.
    const int fd = open(path, O_PATH);
    if (fd < 0)
        return Kind::Missing;
    struct stat st { };
    const int rc = ::fstat(fd, &st);
    ::close(fd);
    if (rc != 0)
        return Kind::Missing;
    if (S_ISREG(st.st_mode)) {
        if (size)
            *size = static_cast<qint64>(st.st_size);
        return Kind::File;
    }
    return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
}

bool openFile(QFile& file, const QString& path, int qtOpenMode)
{
    // ReadWrite contains the WriteOnly bit, so it is compared whole and first. Writing creates the
    // file, but existing content is cut only when Truncate is given.
    const auto mode = QIODevice::OpenMode(qtOpenMode);
    int flags = O_RDONLY;
    if ((mode & QIODevice::ReadWrite) == QIODevice::ReadWrite)
        flags = O_RDWR | O_CREAT;
    else if (mode & QIODevice::WriteOnly)
        flags = O_WRONLY | O_CREAT;
    if (mode & QIODevice::Truncate)
        flags |= O_TRUNC;
    // Never block on a FIFO that has no writer.
    if (!(mode & QIODevice::WriteOnly))
        flags |= O_NONBLOCK;
    const int fd = open(path, flags, 0644);
    if (fd < 0)
        return false;
    if (flags & O_NONBLOCK)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On success the QFile owns the descriptor and closes it; until then it belongs to this
    // function.
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

bool remove(const QString& path)
{
    // A file already gone counts as removed. A symlink is removed itself, not its target.
    return ::unlink(encode(path).constData()) == 0 || errno == ENOENT;
}

bool makeFolder(const QString& path)
{
    // Makes one level: false when the parent is missing or the name is already taken.
    return ::mkdir(encode(path).constData(), 0755) == 0;
}

bool removeFolder(const QString& path)
{
    return ::rmdir(encode(path).constData()) == 0;
}

bool exists(const QString& path)
{
    struct stat st { };
    // lstat looks at the link itself, so a dangling symlink exists here although kind reports it
    // Missing.
    return ::lstat(encode(path).constData(), &st) == 0;
}

QStringList entries(const QString& folder, Entries which)
{
    QStringList names;
    const int fd = open(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return names;
    // From here the stream owns the descriptor, and closedir closes both.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st { };
        // Uses the raw name, relative to the open folder. An entry that vanished since readdir is
        // skipped, and a symlink to a folder is listed with the non-folders.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode) == (which == Entries::Folders))
            names.append(decode(name));
    }
    ::closedir(dir);
    names.sort();
    return names;
}

QString absolute(const QString& path)
{
    // cleanPath works on the text alone, so ".." after a symlink drops the link's name:
    // "/a/link/../b" becomes "/a/b".
    if (path.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(path);
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        // The buffer doubles while it is too small, up to 2 MiB; on any other error the path is
        // returned unchanged, still relative.
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return path;
        buffer.resize(buffer.size() * 2);
    }
    return QDir::cleanPath(decode(QByteArray(buffer.data())) + QLatin1Char('/') + path);
}

} // namespace LocalPath
