#include "MpegDecoder.h"

#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mpg123.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// libmpg123 reads a file descriptor a frame header and then a frame body at a time: some 90,000
// read() calls for a 10-minute file, which is read twice (the exact length, then the decoding).
// Its reads go through this buffer instead, so the system calls cost next to nothing.
// Invariant: the descriptor stands at `start + length`, the end of what the buffer holds.
struct BufferedInput {
    int fd = -1;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(256 * 1024);
    off_t start = 0; // file offset of buffer[0]
    size_t length = 0; // bytes the buffer holds
    size_t position = 0; // next byte to hand out

    static mpg123_ssize_t read(void* handle, void* out, size_t bytes)
    {
        auto* in = static_cast<BufferedInput*>(handle);
        auto* to = static_cast<unsigned char*>(out);
        size_t done = 0;
        while (done < bytes) {
            if (in->position == in->length) {
                in->start += static_cast<off_t>(in->length);
                in->position = in->length = 0;
                ssize_t got = 0;
                do
                    got = ::read(in->fd, in->buffer.data(), in->buffer.size());
                while (got < 0 && errno == EINTR);
                if (got < 0)
                    return done > 0 ? static_cast<mpg123_ssize_t>(done) : -1;
                if (got == 0)
                    break;
                in->length = static_cast<size_t>(got);
            }
            const size_t n = std::min(bytes - done, in->length - in->position);
            std::memcpy(to + done, in->buffer.data() + in->position, n);
            in->position += n;
            done += n;
        }
        return static_cast<mpg123_ssize_t>(done);
    }

    static off_t seek(void* handle, off_t offset, int whence)
    {
        auto* in = static_cast<BufferedInput*>(handle);
        off_t target = offset;
        if (whence == SEEK_CUR) {
            target += in->start + static_cast<off_t>(in->position);
        } else if (whence == SEEK_END) {
            struct stat st { };
            if (::fstat(in->fd, &st) != 0)
                return -1;
            target += st.st_size;
        } else if (whence != SEEK_SET) {
            errno = EINVAL;
            return -1;
        }
        if (target < 0) {
            errno = EINVAL;
            return -1;
        }
        // Within what the buffer holds: no system call, and the descriptor stays where it is.
        if (target >= in->start && target <= in->start + static_cast<off_t>(in->length)) {
            in->position = static_cast<size_t>(target - in->start);
            return target;
        }
        if (::lseek(in->fd, target, SEEK_SET) != target)
            return -1;
        in->start = target;
        in->position = in->length = 0;
        return target;
    }
};

} // namespace

struct MpegDecoder::Handle {
    mpg123_handle* mh = nullptr;
    BufferedInput input;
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
mpg123_handle* newHandle(QString* error, bool mixToMono)
{
    int err = MPG123_OK;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (!mh) {
        if (error)
            *error = QString::fromUtf8(mpg123_plain_strerror(err));
        return nullptr;
    }
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | (mixToMono ? MPG123_MONO_MIX : 0), 0.0);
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

bool MpegDecoder::open(int fd, QString* error, bool mixToMono)
{
    m_handle->mh = newHandle(error, mixToMono);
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
    m_handle->input.fd = fd;
    if (mpg123_replace_reader_handle(m_handle->mh, &BufferedInput::read, &BufferedInput::seek, nullptr) != MPG123_OK
        || mpg123_open_handle(m_handle->mh, &m_handle->input) != MPG123_OK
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
    // The length does not depend on the channels; mixed, the scan sets up less.
    if (!d.open(fd, nullptr, true))
        return std::nullopt;
    if (mpg123_scan(d.m_handle->mh) != MPG123_OK)
        return std::nullopt;
    const off_t n = mpg123_length(d.m_handle->mh);
    if (n < 0)
        return std::nullopt;
    return static_cast<qint64>(n);
}
