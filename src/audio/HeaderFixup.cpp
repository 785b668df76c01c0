#include "HeaderFixup.h"

#include "formats/LittleEndian.h"
#include "platform/LocalPath.h"
#include "platform/Logging.h"

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HeaderFixup {

namespace {

    constexpr qint64 kFormatEnd = 36; // RIFF header (12) + "fmt " header (8) + 16 bytes of fields
    constexpr qint64 kBlock = 1 << 20;
    // The first look past the format chunk: a converted loop has its "data" tag right there, and
    // on the pedal every byte read costs, so a megabyte is read only when the tag lies further.
    constexpr qint64 kFirstBlock = 4096;
    const QByteArray kDataTag = QByteArrayLiteral("data");

    struct AudioShape {
        int sampleRate = 0;
        int channels = 0;
        int format = 0;
        sf_count_t frames = 0;
        bool operator==(const AudioShape&) const = default;
    };

    QString systemError()
    {
        return QString::fromLocal8Bit(std::strerror(errno));
    }

    qint64 sizeOf(int fd)
    {
        struct stat st { };
        return ::fstat(fd, &st) == 0 ? static_cast<qint64>(st.st_size) : -1;
    }

    // Up to `count` bytes from `offset`; fewer only at the end of the file or on an error
    // (`failed` says which).
    QByteArray readAt(int fd, qint64 offset, qint64 count, bool* failed = nullptr)
    {
        QByteArray bytes(static_cast<qsizetype>(std::max<qint64>(count, 0)), Qt::Uninitialized);
        qsizetype got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::pread(
                fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got), static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && failed)
                *failed = true;
            if (n <= 0)
                break;
            got += n;
        }
        bytes.truncate(got);
        return bytes;
    }

    bool writeAt(int fd, qint64 offset, const QByteArray& bytes)
    {
        qsizetype put = 0;
        while (put < bytes.size()) {
            const ssize_t n = ::pwrite(
                fd, bytes.constData() + put, static_cast<size_t>(bytes.size() - put), static_cast<off_t>(offset + put));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            put += n;
        }
        return true;
    }

    // What libsndfile reads in the file, through a descriptor of its own (it closes the one it
    // is lent) that shares the file and its place: the place is rewound first, as libsndfile
    // takes it for the file's start.
    std::optional<AudioShape> shapeOf(int fd)
    {
        const int lent = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (lent < 0)
            return std::nullopt;
        if (::lseek(lent, 0, SEEK_SET) != 0) {
            ::close(lent);
            return std::nullopt;
        }
        SF_INFO info {};
        SNDFILE* f = sf_open_fd(lent, SFM_READ, &info, SF_TRUE);
        if (!f)
            return std::nullopt;
        sf_close(f);
        return AudioShape { info.samplerate, info.channels, info.format, info.frames };
    }

    void fail(QString* error, const QString& why)
    {
        if (error)
            *error = why;
    }

} // namespace

qint64 findDataTag(int fd)
{
    const qint64 size = sizeOf(fd);
    qint64 base = kFormatEnd;
    qint64 want = kFirstBlock;
    QByteArray carry;
    while (base < size) {
        // Never asks for more than is left: a small file costs a small read.
        const QByteArray block = readAt(fd, base, std::min(want, size - base));
        if (block.isEmpty())
            return -1;
        // The last three bytes of the previous block are kept so a tag across the seam is found.
        const QByteArray window = carry + block;
        const qsizetype at = window.indexOf(kDataTag);
        if (at >= 0)
            return base - carry.size() + at;
        base += block.size();
        carry = window.right(kDataTag.size() - 1);
        want = kBlock;
    }
    return -1;
}

qint64 findDataTag(const QString& path)
{
    const int fd = LocalPath::open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    const qint64 tag = findDataTag(fd);
    ::close(fd);
    return tag;
}

Outcome apply(int fd, QString* error)
{
    const qint64 tag = findDataTag(fd);
    if (tag < 0) {
        fail(error, QStringLiteral("no data chunk"));
        return Outcome::Failed;
    }
    if (tag == kFormatEnd)
        return Outcome::Unchanged;

    const std::optional<AudioShape> before = shapeOf(fd);
    if (!before) {
        fail(error, QStringLiteral("not a readable WAVE file"));
        return Outcome::Failed;
    }

    QByteArray head = readAt(fd, 0, kFormatEnd);
    if (head.size() != kFormatEnd) {
        fail(error, QStringLiteral("header too short"));
        return Outcome::Failed;
    }
    auto* h = reinterpret_cast<std::uint8_t*>(head.data());
    const std::span<std::uint8_t> hs(h, static_cast<size_t>(kFormatEnd));
    const std::uint32_t fmtSize = le::getU32(hs, 16);
    const std::uint16_t fmtTag = le::getU16(hs, 20);
    // Only a plain format chunk at offset 12 can be cut down to its first 16 bytes: PCM and
    // float describe themselves completely there, and the "data" tag found must lie after it.
    if (!head.startsWith("RIFF") || head.mid(8, 4) != "WAVE" || head.mid(12, 4) != "fmt " || fmtSize < 16
        || tag < 20 + static_cast<qint64>(fmtSize) || (fmtTag != 1 && fmtTag != 3)) {
        fail(error, QStringLiteral("unexpected header layout"));
        return Outcome::Failed;
    }

    // Move everything from the "data" tag down to offset 36. Reading always stays ahead of
    // writing, so one pass in blocks is safe.
    const qint64 size = sizeOf(fd);
    qint64 from = tag;
    qint64 to = kFormatEnd;
    while (from < size) {
        bool failed = false;
        const QByteArray block = readAt(fd, from, std::min(kBlock, size - from), &failed);
        if (failed) {
            fail(error, systemError());
            return Outcome::Failed;
        }
        if (block.isEmpty())
            break;
        if (!writeAt(fd, to, block)) {
            fail(error, systemError());
            return Outcome::Failed;
        }
        from += block.size();
        to += block.size();
    }
    const qint64 newSize = to;
    le::putU32(hs, 4, static_cast<std::uint32_t>(newSize - 8));
    le::putU32(hs, 16, 16);
    if (::ftruncate(fd, static_cast<off_t>(newSize)) != 0 || !writeAt(fd, 0, head)) {
        fail(error, systemError());
        return Outcome::Failed;
    }

    const std::optional<AudioShape> after = shapeOf(fd);
    if (!after || *after != *before) {
        fail(error, QStringLiteral("the shortened header does not describe the same audio"));
        return Outcome::Failed;
    }
    qCDebug(lcAudio) << "header fix-up dropped" << (tag - kFormatEnd) << "bytes";
    return Outcome::Fixed;
}

Outcome apply(const QString& path, QString* error)
{
    // A file that may only be read can still be one that needs nothing done.
    int fd = LocalPath::open(path, O_RDWR);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        fd = LocalPath::open(path, O_RDONLY);
    if (fd < 0) {
        fail(error, systemError());
        return Outcome::Failed;
    }
    const Outcome outcome = apply(fd, error);
    ::close(fd);
    return outcome;
}

} // namespace HeaderFixup
