#include "MpegDecoder.h"

#include <QString>
#include <cerrno>
#include <cstring>
#include <mpg123.h>
#include <unistd.h>

struct MpegDecoder::Handle {
    mpg123_handle* mh = nullptr;
    ~Handle()
    {
        if (mh) {
            mpg123_close(mh);
            mpg123_delete(mh);
        }
    }
};

namespace {

// A decoder that says nothing on stderr and delivers 32-bit float at whatever rate and channel
// count the stream has.
mpg123_handle* newHandle(QString* error)
{
    int err = MPG123_OK;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (!mh) {
        if (error)
            *error = QString::fromUtf8(mpg123_plain_strerror(err));
        return nullptr;
    }
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    return mh;
}

} // namespace

MpegDecoder::MpegDecoder()
    : m_handle(std::make_unique<Handle>())
{
}

MpegDecoder::~MpegDecoder() = default;

bool MpegDecoder::open(int fd, QString* error)
{
    m_handle->mh = newHandle(error);
    if (!m_handle->mh)
        return false;
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_open_fd(m_handle->mh, fd) != MPG123_OK
        || mpg123_getformat(m_handle->mh, &rate, &channels, &encoding) != MPG123_OK) {
        if (error)
            *error = QString::fromUtf8(mpg123_strerror(m_handle->mh));
        return false;
    }
    // Keep this format for the whole stream: a change in the middle is an error, not a
    // silent switch of rate.
    mpg123_format_none(m_handle->mh);
    mpg123_format(m_handle->mh, rate, channels, encoding);
    m_rate = static_cast<int>(rate);
    m_channels = channels;
    return true;
}

long MpegDecoder::read(float* out, long frames)
{
    if (!m_handle->mh || m_channels <= 0)
        return -1;
    const size_t want = static_cast<size_t>(frames) * static_cast<size_t>(m_channels) * sizeof(float);
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    size_t got = 0;
    while (got < want) {
        size_t done = 0;
        const int rc = mpg123_read(m_handle->mh, bytes + got, want - got, &done);
        got += done;
        if (rc == MPG123_DONE)
            break;
        if (rc == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            mpg123_getformat(m_handle->mh, &rate, &channels, &encoding);
            if (rate != m_rate || channels != m_channels) {
                m_error = QStringLiteral("the stream changes its format");
                return -1;
            }
            continue;
        }
        if (rc != MPG123_OK) {
            m_error = QString::fromUtf8(mpg123_strerror(m_handle->mh));
            return -1;
        }
        if (done == 0)
            break;
    }
    const size_t frameBytes = static_cast<size_t>(m_channels) * sizeof(float);
    return static_cast<long>(got / frameBytes);
}

std::optional<qint64> MpegDecoder::countFrames(int fd)
{
    MpegDecoder d;
    if (!d.open(fd))
        return std::nullopt;
    if (mpg123_scan(d.m_handle->mh) != MPG123_OK)
        return std::nullopt;
    const off_t n = mpg123_length(d.m_handle->mh);
    if (n < 0)
        return std::nullopt;
    return static_cast<qint64>(n);
}
