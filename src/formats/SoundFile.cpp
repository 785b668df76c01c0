#include "SoundFile.h"

#include "WaveHeader.h"
#include "platform/LocalPath.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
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

SoundFile SoundFile::openRead(const QString& path, SF_INFO& info, QString* error)
{
    info = SF_INFO {};
    switch (LocalPath::kind(path)) {
    case LocalPath::Kind::Missing:
        setError(error, QStringLiteral("no such file"));
        return {};
    case LocalPath::Kind::File:
        break;
    default:
        setError(error, QStringLiteral("not a file"));
        return {};
    }
    const int fd = LocalPath::open(path, O_RDONLY);
    if (fd < 0) {
        setError(error, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    // libsndfile does not close a descriptor it was lent; the handle closes it after sf_close.
    SNDFILE* f = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (!f) {
        setError(error, QString::fromUtf8(sf_strerror(nullptr)));
        ::close(fd);
        return {};
    }
    return SoundFile(f, fd);
}

SoundFile SoundFile::openAudio(const QString& path, SF_INFO& info, QString* error)
{
    QString why;
    SoundFile f = openRead(path, info, &why);
    if (!f) {
        if (const auto header = WaveHeader::readFile(path); header && header->fmtOffset >= 0) {
            if (const QString problem = rateProblem(header->sampleRate); !problem.isEmpty())
                why = problem;
        }
        setError(error, why);
        return {};
    }
    if (const QString problem = rateProblem(info.samplerate); !problem.isEmpty()) {
        setError(error, problem);
        return {};
    }
    return f;
}

QString SoundFile::refusedRate(const QString& path)
{
    SF_INFO info {};
    QString why;
    if (openAudio(path, info, &why))
        return {};
    return why.startsWith(QStringLiteral("its sample rate of ")) ? why : QString();
}

SoundFile SoundFile::openWrite(const QString& path, SF_INFO& info, QString* error)
{
    // Read access too: libsndfile rereads parts of a file it rewrites the header of.
    const int fd = LocalPath::open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        setError(error, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    SNDFILE* f = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!f) {
        setError(error, QString::fromUtf8(sf_strerror(nullptr)));
        ::close(fd);
        return {};
    }
    return SoundFile(f, fd);
}

QString SoundFile::rateProblem(qint64 rate)
{
    if (rate >= kMinSampleRate && rate <= kMaxSampleRate)
        return {};
    return QStringLiteral("its sample rate of %1 Hz is outside the %2 to %3 Hz that can be converted")
        .arg(grouped(rate), grouped(kMinSampleRate), grouped(kMaxSampleRate));
}
