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
// Its reads go through this buffer instead, so the system calls cost next to nothing. The file
// is read with pread() at a position of the buffer's own, so several decoders can read one
// descriptor at once (a stream decoded in chunks on several threads).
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
                    got = ::pread(in->fd, in->buffer.data(), in->buffer.size(), in->start);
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
        // Within what the buffer holds: nothing to read again.
        if (target >= in->start && target <= in->start + static_cast<off_t>(in->length)) {
            in->position = static_cast<size_t>(target - in->start);
            return target;
        }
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
mpg123_handle* newHandle(QString* error, bool mixToMono, MpegDecoder::Samples samples)
{
    int err = MPG123_OK;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (!mh) {
        if (error)
            *error = QString::fromUtf8(mpg123_plain_strerror(err));
        return nullptr;
    }
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | (mixToMono ? MPG123_MONO_MIX : 0), 0.0);
    // After a seek the decoder decodes this many frames before the target again, to refill its
    // bit reservoir and filter state. Its default (4) falls short on low bit rates, where the
    // reservoir reaches further back: frames after the seek came out wrong. 16 covers the
    // reservoir's reach at any rate of MPEG-1 and -2.
    mpg123_param(mh, MPG123_PREFRAMES, 16, 0.0);
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO,
            samples == MpegDecoder::Samples::Int32 ? MPG123_ENC_SIGNED_32 : MPG123_ENC_FLOAT_32);
    return mh;
}

} // namespace

MpegDecoder::MpegDecoder()
    : m_handle(std::make_unique<Handle>())
{
}

MpegDecoder::~MpegDecoder() = default;

bool MpegDecoder::open(int fd, QString* error, bool mixToMono, Samples samples)
{
    m_samples = samples;
    m_handle->mh = newHandle(error, mixToMono, samples);
    if (!m_handle->mh)
        return false;
    if (struct stat st {}; ::fstat(fd, &st) != 0) {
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
    return m_samples == Samples::Float ? readSamples(out, frames) : -1;
}

long MpegDecoder::read(std::int32_t* out, long frames)
{
    return m_samples == Samples::Int32 ? readSamples(out, frames) : -1;
}

long MpegDecoder::readSamples(void* out, long frames)
{
    static_assert(sizeof(float) == kSampleBytes && sizeof(std::int32_t) == kSampleBytes);
    if (!m_handle->mh || m_channels <= 0)
        return -1;
    const size_t want = static_cast<size_t>(frames) * static_cast<size_t>(m_channels) * kSampleBytes;
    auto* bytes = static_cast<unsigned char*>(out);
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
    const size_t frameBytes = static_cast<size_t>(m_channels) * kSampleBytes;
    return static_cast<long>(got / frameBytes);
}

bool MpegDecoder::seek(qint64 frame)
{
    if (!m_handle->mh)
        return false;
    const off_t at = mpg123_seek(m_handle->mh, static_cast<off_t>(frame), SEEK_SET);
    if (at != static_cast<off_t>(frame)) {
        m_error = at < 0 ? QString::fromUtf8(mpg123_strerror(m_handle->mh))
                         : QStringLiteral("cannot seek to frame %1").arg(frame);
        return false;
    }
    return true;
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

MpegChunkedDecoder::MpegChunkedDecoder(
    int fd, qint64 totalFrames, bool mixToMono, MpegDecoder::Samples samples, int threads, qint64 chunkFrames)
    : m_fd(fd)
    , m_total(std::max<qint64>(totalFrames, 0))
    , m_mixToMono(mixToMono)
    , m_samples(samples)
    , m_chunkFrames(std::max<qint64>(chunkFrames, 1))
    , m_chunks((m_total + m_chunkFrames - 1) / m_chunkFrames)
    , m_slots(static_cast<size_t>(std::max(threads, 1)))
{
}

MpegChunkedDecoder::~MpegChunkedDecoder()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_changed.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

bool MpegChunkedDecoder::start(QString* error)
{
    for (size_t i = 0; i < m_slots.size(); ++i) {
        auto decoder = std::make_unique<MpegDecoder>();
        if (!decoder->open(m_fd, error, m_mixToMono, m_samples))
            return false;
        if (i > 0 && (decoder->sampleRate() != m_rate || decoder->channels() != m_channels)) {
            if (error)
                *error = QStringLiteral("the stream's format differs between its decoders");
            return false;
        }
        m_rate = decoder->sampleRate();
        m_channels = decoder->channels();
        m_decoders.push_back(std::move(decoder));
    }
    for (Slot& slot : m_slots)
        slot.samples.resize(static_cast<size_t>(m_chunkFrames) * static_cast<size_t>(m_channels));
    for (size_t i = 0; i < m_slots.size(); ++i)
        m_threads.emplace_back([this, i] { work(i, *m_decoders[i]); });
    return true;
}

qint64 MpegChunkedDecoder::chunkLength(qint64 chunk) const
{
    return std::min(m_chunkFrames, m_total - chunk * m_chunkFrames);
}

// Thread `index` decodes chunks index, index + threads, ... each into its slot, once read() has
// handed out what the slot held before.
void MpegChunkedDecoder::work(size_t index, MpegDecoder& decoder)
{
    const auto stride = static_cast<qint64>(m_slots.size());
    Slot& slot = m_slots[index];
    qint64 at = 0; // where the decoder stands
    for (qint64 chunk = static_cast<qint64>(index); chunk < m_chunks; chunk += stride) {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return !slot.ready || m_stopped; });
            if (m_stopped)
                return;
        }
        const qint64 first = chunk * m_chunkFrames;
        const qint64 want = chunkLength(chunk);
        QString failure;
        long got = 0;
        if (at != first && !decoder.seek(first)) {
            failure = decoder.error();
        } else {
            while (got < want) {
                void* to = slot.samples.data() + static_cast<size_t>(got) * static_cast<size_t>(m_channels);
                const long n = m_samples == MpegDecoder::Samples::Int32
                    ? decoder.read(static_cast<std::int32_t*>(to), static_cast<long>(want - got))
                    : decoder.read(static_cast<float*>(to), static_cast<long>(want - got));
                if (n < 0)
                    failure = decoder.error();
                if (n <= 0)
                    break;
                got += n;
            }
        }
        at = first + got;
        {
            const std::lock_guard lock(m_mutex);
            slot.chunk = chunk;
            slot.frames = static_cast<size_t>(got);
            slot.error = failure;
            slot.ready = true;
        }
        m_changed.notify_all();
        if (!failure.isEmpty() || got < want)
            return; // the stream ends (or breaks) here: nothing after it is handed out
    }
}

long MpegChunkedDecoder::read(float* out, long frames)
{
    return m_samples == MpegDecoder::Samples::Float ? readSamples(out, frames) : -1;
}

long MpegChunkedDecoder::read(std::int32_t* out, long frames)
{
    return m_samples == MpegDecoder::Samples::Int32 ? readSamples(out, frames) : -1;
}

long MpegChunkedDecoder::readSamples(void* to, long frames)
{
    auto* out = static_cast<unsigned char*>(to);
    long done = 0;
    std::unique_lock lock(m_mutex);
    while (done < frames && m_next < m_chunks) {
        Slot& slot = m_slots[static_cast<size_t>(m_next % static_cast<qint64>(m_slots.size()))];
        m_changed.wait(lock, [&] { return (slot.ready && slot.chunk == m_next) || m_stopped; });
        if (m_stopped)
            return done;
        if (!slot.error.isEmpty()) {
            m_error = slot.error;
            m_next = m_chunks;
            return done > 0 ? done : -1;
        }
        const auto n = static_cast<long>(std::min<size_t>(static_cast<size_t>(frames - done), slot.frames - m_taken));
        const auto channels = static_cast<size_t>(m_channels);
        // Bytes: the samples are floats or integers, whichever the caller reads.
        std::memcpy(out + static_cast<size_t>(done) * channels * 4, slot.samples.data() + m_taken * channels,
            static_cast<size_t>(n) * channels * 4);
        done += n;
        m_taken += static_cast<size_t>(n);
        if (m_taken == slot.frames) {
            // A chunk cut short is where the stream ends, as for one decoder.
            const bool whole = static_cast<qint64>(slot.frames) == chunkLength(m_next);
            m_next = whole ? m_next + 1 : m_chunks;
            m_taken = 0;
            slot.ready = false;
            m_changed.notify_all();
        }
    }
    return done;
}

QString MpegChunkedDecoder::error() const
{
    const std::lock_guard lock(m_mutex);
    return m_error;
}
