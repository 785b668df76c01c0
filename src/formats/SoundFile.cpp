#include "SoundFile.h"

#include "WaveHeader.h"
#include "platform/LocalPath.h"
#include "platform/VolumeFile.h"

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

void setError(SoundFile::Error* error, SoundFile::Failure code, const QString& text)
{
    if (error)
        *error = SoundFile::Error { code, text };
}

QByteArray readAt(int fd, qint64 offset, qint64 count)
{
    QByteArray head(static_cast<qsizetype>(std::max<qint64>(count, 0)), '\0');
    qsizetype got = 0;
    while (got < head.size()) {
        const ssize_t n
            = ::pread(fd, head.data() + got, static_cast<size_t>(head.size() - got), static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    head.truncate(got);
    return head;
}

qint64 sizeOf(int fd)
{
    struct stat st { };
    return ::fstat(fd, &st) == 0 ? static_cast<qint64>(st.st_size) : -1;
}

QString grouped(qint64 n)
{
    // Locale-independent thousands separators: "768,000".
    QString digits = QString::number(n < 0 ? -n : n);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}

} // namespace

SoundFile::~SoundFile()
{
    close();
}

SoundFile::SoundFile(SoundFile&& other) noexcept
    : m_file(std::exchange(other.m_file, nullptr))
    , m_fd(std::exchange(other.m_fd, -1))
{
}

SoundFile& SoundFile::operator=(SoundFile&& other) noexcept
{
    if (this != &other) {
        close();
        m_file = std::exchange(other.m_file, nullptr);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

int SoundFile::close()
{
    int rc = 0;
    if (m_file)
        rc = sf_close(std::exchange(m_file, nullptr));
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    return rc;
}

QByteArray SoundFile::bytesAt(qint64 offset, qint64 count) const
{
    return m_fd >= 0 ? readAt(m_fd, offset, count) : QByteArray();
}

qint64 SoundFile::size() const
{
    return m_fd >= 0 ? sizeOf(m_fd) : -1;
}

qint64 SoundFile::modifiedNs() const
{
    struct stat st { };
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return 0;
    return static_cast<qint64>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

void SoundFile::releaseDecoder()
{
    if (m_file)
        sf_close(std::exchange(m_file, nullptr));
}

SoundFile SoundFile::open(const QString& path, SF_INFO& info, bool checkRate, Error* error)
{
    info = SF_INFO {};
    switch (LocalPath::kind(path)) {
    case LocalPath::Kind::Missing:
        setError(error, Failure::Missing, QStringLiteral("no such file"));
        return {};
    case LocalPath::Kind::File:
        break;
    default:
        setError(error, Failure::NotAFile, QStringLiteral("not a file"));
        return {};
    }
    const int fd = LocalPath::open(path, O_RDONLY);
    if (fd < 0) {
        setError(error, Failure::Unreadable, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    return adopt(fd, info, checkRate, error);
}

SoundFile SoundFile::openLoop(const QString& path, SF_INFO& info, Error* error, Rates rates)
{
    info = SF_INFO {};
    QString why;
    VolumeFile::State state = VolumeFile::State::Missing;
    // VolumeFile looks at the type before anything could block (a FIFO is opened non-blocking
    // and refused on its descriptor) and follows no link, not even the bank folder's.
    const int fd = VolumeFile::open(path, O_RDONLY, &why, &state);
    if (fd < 0) {
        if (state == VolumeFile::State::Missing)
            setError(error, Failure::Missing, QStringLiteral("no such file"));
        else
            setError(error, Failure::Refused, why.isEmpty() ? QStringLiteral("%1 was refused").arg(path) : why);
        return {};
    }
    if (const qint64 bytes = sizeOf(fd); bytes > kMaxLoopBytes) {
        setError(error, Failure::TooLarge,
            QStringLiteral("%1 holds %2 bytes, more than the %3 a WAVE file can; it was not read")
                .arg(path, grouped(bytes), grouped(kMaxLoopBytes)));
        ::close(fd);
        return {};
    }
    // The rate is checked only on what libsndfile opened: a header cut off before its rate would
    // otherwise be reported as a rate of 0 Hz rather than as no audio.
    SoundFile file = adopt(fd, info, false, error);
    if (!file) {
        // libsndfile's words alone do not say which file they are about.
        if (error && error->code == Failure::NotAudio)
            error->text = QStringLiteral("%1 holds no audio: %2").arg(path, error->text);
        return file;
    }
    if (rates == Rates::Accepted) {
        if (const QString problem = rateProblem(info.samplerate); !problem.isEmpty()) {
            setError(error, Failure::RateRefused, problem);
            return {};
        }
    }
    return file;
}

SoundFile SoundFile::adopt(int fd, SF_INFO& info, bool checkRate, Error* error)
{
    // libsndfile reads through a descriptor of its own, which it closes: told to leave a lent
    // one open, it still closes it when it rejects some headers. Ours stays open for the header
    // below, for bytesAt() and for other decoders, and the handle closes it after sf_close.
    const int lent = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lent < 0) {
        setError(error, Failure::Unreadable, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return {};
    }
    SNDFILE* f = sf_open_fd(lent, SFM_READ, &info, SF_TRUE);
    if (!f) {
        Error why { Failure::NotAudio, QString::fromUtf8(sf_strerror(nullptr)) };
        // libsndfile refuses some rates outright; the header tells which one it was.
        if (checkRate) {
            if (const auto header = WaveHeader::parse(readAt(fd, 0, WaveHeader::kHeadBytes), sizeOf(fd));
                header && header->fmtOffset >= 0) {
                if (const QString problem = rateProblem(header->sampleRate); !problem.isEmpty())
                    why = Error { Failure::RateRefused, problem };
            }
        }
        ::close(fd);
        if (error)
            *error = why;
        return {};
    }
    SoundFile file(f, fd);
    if (checkRate) {
        if (const QString problem = rateProblem(info.samplerate); !problem.isEmpty()) {
            setError(error, Failure::RateRefused, problem);
            return {};
        }
    }
    return file;
}

SoundFile SoundFile::openRead(const QString& path, SF_INFO& info, Error* error)
{
    return open(path, info, false, error);
}

SoundFile SoundFile::openAudio(const QString& path, SF_INFO& info, Error* error)
{
    return open(path, info, true, error);
}

QString SoundFile::refusedRate(const QString& path)
{
    SF_INFO info {};
    Error why;
    if (openAudio(path, info, &why))
        return {};
    return why.code == Failure::RateRefused ? why.text : QString();
}

SoundFile SoundFile::openWrite(const QString& path, SF_INFO& info, Error* error)
{
    // Read access too: libsndfile rereads parts of a file it rewrites the header of.
    const int fd = LocalPath::open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        setError(error, Failure::Unwritable, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    SNDFILE* f = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!f) {
        setError(error, Failure::Unwritable, QString::fromUtf8(sf_strerror(nullptr)));
        ::close(fd);
        return {};
    }
    return SoundFile(f, fd);
}

SoundFile SoundFile::writeTo(int fd, SF_INFO& info, Error* error)
{
    // libsndfile takes the descriptor's place as the start of the file.
    SNDFILE* f = fd >= 0 && ::lseek(fd, 0, SEEK_SET) == 0 ? sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE) : nullptr;
    if (!f) {
        setError(error, Failure::Unwritable,
            fd >= 0 ? QString::fromUtf8(sf_strerror(nullptr)) : QStringLiteral("no file to write to"));
        return {};
    }
    // No descriptor of its own: the handle never closes the caller's.
    return SoundFile(f, -1);
}

QString SoundFile::rateProblem(qint64 rate)
{
    if (rate >= kMinSampleRate && rate <= kMaxSampleRate)
        return {};
    return QStringLiteral("its sample rate of %1 Hz is outside the %2 to %3 Hz that can be converted")
        .arg(grouped(rate), grouped(kMinSampleRate), grouped(kMaxSampleRate));
}
