/*
 * Opens an audio file through SoundFile, then answers questions about it and decodes it from that
 * one descriptor. Both ways of opening end in adopt(), which stores the facts and, for MPEG audio,
 * gives up libsndfile's decoder. From there the paths part: MPEG audio is decoded by m_mpeg or
 * m_chunked, which startDecoding() creates, other files by the libsndfile handle. Reading,
 * skipping and error texts pick the decoder by which pointer is set, so MPEG audio needs
 * startDecoding() before them, and again after rewind().
 */
#include "AudioSource.h"

#include "MpegDecoder.h"
#include "formats/BigEndian.h"
#include "formats/LittleEndian.h"

#include <QFile>
#include <algorithm>
#include <cstdint>
#include <span>
#include <unistd.h>
#include <utility>

namespace {

// Several refusals become the one code NotAFile. Unreadable and Unwritable leave the switch for
// the last return, which also gives a value outside the enumerators a result.
AudioSource::Failure failureOf(SoundFile::Failure f)
{
    switch (f) {
    case SoundFile::Failure::None:
        return AudioSource::Failure::None;
    case SoundFile::Failure::Missing:
        return AudioSource::Failure::Missing;
    case SoundFile::Failure::NotAFile:
    case SoundFile::Failure::Refused:
    case SoundFile::Failure::TooLarge:
        return AudioSource::Failure::NotAFile;
    case SoundFile::Failure::Unreadable:
    case SoundFile::Failure::Unwritable:
        break;
    case SoundFile::Failure::NotAudio:
        return AudioSource::Failure::NotAudio;
    case SoundFile::Failure::RateRefused:
        return AudioSource::Failure::RateRefused;
    }
    return AudioSource::Failure::Unreadable;
}

void say(AudioSource::Error* error, AudioSource::Failure code, const QString& text)
{
    if (error)
        *error = AudioSource::Error { code, text };
}

// libsndfile reads a RIFF or AIFF file whose end is missing as if it were complete, only
// shorter. The container's own size field tells: the bytes it announces, with its 8-byte
// header. Sizes of 0 and 0xFFFFFFFF mean "not known" (files written by streaming encoders,
// RF64) and give none, as do other containers.
std::optional<qint64> declaredEnd(const QByteArray& head)
{
    // The tag, the 32-bit size at offset 4 and the form type at offset 8 take 12 bytes; a shorter
    // head would be read past its end below.
    if (head.size() < 12)
        return std::nullopt;
    const auto* b = reinterpret_cast<const std::uint8_t*>(head.constData());
    std::uint32_t declared = 0;
    // RIFF stores its size little-endian and AIFF big-endian, so the tag decides the byte order.
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WAVE")
        declared = le::getU32(std::span<const std::uint8_t>(b, 12), 4);
    else if (head.startsWith("FORM") && (head.mid(8, 4) == "AIFF" || head.mid(8, 4) == "AIFC"))
        declared = be::getU32(std::span<const std::uint8_t>(b, 12), 4);
    else
        return std::nullopt;
    if (declared == 0 || declared == 0xFFFFFFFFu)
        return std::nullopt;
    // Widened before the addition, so a size close to 4 GiB does not wrap. A declared size of 36
    // gives an end of 44.
    return static_cast<qint64>(declared) + 8;
}

} // namespace

// Defaulted here and not in the header, where the decoder classes are only forward-declared: the
// unique_ptr members need the complete types to destroy what they hold.
AudioSource::AudioSource(AudioSource&&) noexcept = default;
AudioSource& AudioSource::operator=(AudioSource&&) noexcept = default;
AudioSource::~AudioSource() = default;

std::optional<AudioSource> AudioSource::open(const QString& path, Error* error)
{
    SF_INFO info {};
    SoundFile::Error why;
    SoundFile file = SoundFile::openAudio(path, info, &why);
    if (!file) {
        say(error, failureOf(why.code), why.text);
        return std::nullopt;
    }
    return adopt(path, std::move(file), info);
}

std::optional<AudioSource> AudioSource::openLoop(const QString& path, Error* error)
{
    SF_INFO info {};
    SoundFile::Error why;
    SoundFile file = SoundFile::openLoop(path, info, &why, SoundFile::Rates::Accepted);
    if (!file) {
        say(error, failureOf(why.code), why.text);
        return std::nullopt;
    }
    return adopt(path, std::move(file), info);
}

std::optional<AudioSource> AudioSource::adopt(const QString& path, SoundFile file, const SF_INFO& info)
{
    AudioSource s;
    s.m_file = std::move(file);
    s.m_info = info;
    s.m_path = path;
    // A negative size is stored as 0, so later comparisons work with a plain byte count.
    s.m_size = std::max<qint64>(s.m_file.size(), 0);
    // Taken while libsndfile's decoder is still held, since the release below gives it up for MPEG
    // audio.
    s.m_facts = AudioInspection::of(s.m_file.get(), s.m_info);
    s.m_declaredEnd = declaredEnd(s.m_file.bytesAt(0, 12));
    // libmpg123 reads MPEG audio from here on, from the same descriptor.
    if (s.isMpeg())
        s.m_file.releaseDecoder();
    return s;
}

bool AudioSource::isMpeg() const
{
    // The format number packs container, encoding and byte order together; the mask leaves only
    // the container.
    return (m_info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
}

bool AudioSource::isIntegerPcm32Wave() const
{
    return AudioInspection::isIntegerPcm32Wave(m_info.format);
}

int AudioSource::bitsPerChannel() const
{
    return AudioInspection::storedBits(m_info);
}

std::optional<qint64> AudioSource::frames() const
{
    if (!isMpeg())
        return static_cast<qint64>(m_info.frames);
    // The outer optional says whether the count was made, the inner one whether it succeeded. A
    // failed count is therefore remembered too and the stream is not walked again.
    if (!m_mpegFrames)
        m_mpegFrames = MpegDecoder::countFrames(m_file.descriptor());
    return *m_mpegFrames;
}

double AudioSource::seconds() const
{
    // Only MPEG audio with a usable rate is computed from the frame count, which also keeps the
    // division below away from zero: 441000 frames at 44100 Hz give 10 seconds.
    if (!isMpeg() || m_info.samplerate <= 0)
        return m_facts.seconds;
    const std::optional<qint64> n = frames();
    return n ? static_cast<double>(*n) / static_cast<double>(m_info.samplerate) : 0.0;
}

const std::optional<WaveHeader::Fields>& AudioSource::waveHeader() const
{
    // Two layers again, so a file without a WAVE header is parsed once and the empty answer is
    // kept.
    if (!m_header)
        m_header = WaveHeader::parse(m_file.bytesAt(0, WaveHeader::kHeadBytes), m_size);
    return *m_header;
}

QString AudioSource::pedalFormatProblem() const
{
    const std::optional<WaveHeader::Fields>& f = waveHeader();
    return f ? WaveHeader::pedalFormatProblem(*f) : QStringLiteral("not a RIFF/WAVE file");
}

bool AudioSource::isConvertible(Error* why) const
{
    if (m_info.channels < 1) {
        say(why, Failure::NoChannels, QStringLiteral("no channels"));
        return false;
    }
    // One byte of slack covers writers that leave out the pad byte after an odd-sized last chunk.
    if (m_declaredEnd && *m_declaredEnd > m_size + 1) {
        // With 1000 bytes in the file, an announced end of 1001 still passes and 1002 is reported.
        say(why, Failure::Truncated,
            QStringLiteral("the file ends after %1 of the %2 bytes its header announces")
                .arg(m_size)
                .arg(*m_declaredEnd));
        return false;
    }
    // Comes last because counting may walk the whole stream; the count is kept and serves
    // seconds() and startDecoding() afterwards.
    if (isMpeg() && !frames()) {
        say(why, Failure::NotMpeg, QStringLiteral("not a readable MPEG audio stream"));
        return false;
    }
    return true;
}

bool AudioSource::startDecoding(QString* error, Channels channels, int threads, bool pedalIntegers)
{
    // The libsndfile handle is ready to read, so the mixing, thread and integer options have no
    // effect on these files.
    if (!isMpeg())
        return true;
    const auto samples = pedalIntegers ? MpegDecoder::Samples::Int32 : MpegDecoder::Samples::Float;
    // Both decoders are dropped first: the read functions prefer m_chunked, and one left from an
    // earlier pass would hide a new m_mpeg.
    m_mpeg.reset();
    m_chunked.reset();
    const bool mixed = channels == Channels::MixedForMono;
    const int expectedChannels = mixed ? 1 : m_info.channels;
    // Chunks of twenty seconds: the frames each chunk's decoder decodes again before its start
    // (MpegDecoder::seek) cost about 2 %.
    const qint64 chunk = 20 * static_cast<qint64>(std::max(m_info.samplerate, 1));
    const std::optional<qint64> total = frames();
    // Threads are used only when the length is known and fills at least two chunks: at 44100 Hz a
    // chunk is 882000 frames, so from 1764000 frames, or 40 seconds, on.
    if (threads > 1 && total && *total >= 2 * chunk) {
        m_chunked = std::make_unique<MpegChunkedDecoder>(m_file.descriptor(), *total, mixed, samples, threads, chunk);
        // Starting is not enough: the decoder must also agree with the channels and rate
        // libsndfile reported, as callers rely on those. On such a mismatch no text is written to
        // `error` here.
        return m_chunked->start(error) && m_chunked->channels() == expectedChannels
            && m_chunked->sampleRate() == m_info.samplerate;
    }
    m_mpeg = std::make_unique<MpegDecoder>();
    return m_mpeg->open(m_file.descriptor(), error, mixed, samples) && m_mpeg->channels() == expectedChannels
        && m_mpeg->sampleRate() == m_info.samplerate;
}

int AudioSource::decodedChannels() const
{
    // Without an MPEG decoder this is the stored channel count, even when MixedForMono was asked
    // for.
    if (m_chunked)
        return m_chunked->channels();
    return m_mpeg ? m_mpeg->channels() : m_info.channels;
}

bool AudioSource::rewind(QString* error)
{
    // libmpg123 starts again from the descriptor's first byte when it is opened anew.
    if (isMpeg()) {
        m_mpeg.reset();
        m_chunked.reset();
        return true;
    }
    // sf_seek() returns the new position, or -1 on failure, so 0 means success here.
    if (m_file && sf_seek(m_file.get(), 0, SEEK_SET) == 0)
        return true;
    if (error)
        *error = QString::fromUtf8(sf_strerror(m_file.get()));
    return false;
}

bool AudioSource::skipTo(qint64 frame, QString* error)
{
    if (frame <= 0)
        return true;
    if (m_chunked) {
        if (error)
            *error = QStringLiteral("a stream decoded on several threads starts at its first frame");
        return false;
    }
    if (!m_mpeg) {
        // Only landing exactly on the requested frame counts as success.
        if (m_file && sf_seek(m_file.get(), frame, SEEK_SET) == frame)
            return true;
        if (error)
            *error = QStringLiteral("cannot seek to frame %1: %2")
                         .arg(frame)
                         .arg(QString::fromUtf8(sf_strerror(m_file.get())));
        return false;
    }
    constexpr long kChunk = 8192;
    // Sized by the decoder's channels, not the file's, since a mixed stream delivers one.
    std::vector<float> discard(static_cast<size_t>(kChunk) * static_cast<size_t>(m_mpeg->channels()));
    for (qint64 left = frame; left > 0;) {
        // Never asks for more than is left, so the next read() begins exactly at `frame`: skipping
        // 20000 frames asks for 8192, 8192 and 3616 when each read is filled.
        const long got = m_mpeg->read(discard.data(), static_cast<long>(std::min<qint64>(left, kChunk)));
        if (got <= 0) {
            if (error)
                *error = got < 0 ? m_mpeg->error() : QStringLiteral("the stream ends before frame %1").arg(frame);
            return false;
        }
        left -= got;
    }
    return true;
}

sf_count_t AudioSource::read(float* buffer, sf_count_t frames)
{
    if (m_chunked)
        return m_chunked->read(buffer, static_cast<long>(frames));
    if (m_mpeg)
        return m_mpeg->read(buffer, static_cast<long>(frames));
    if (!m_file)
        return -1;
    const sf_count_t got = sf_readf_float(m_file.get(), buffer, frames);
    // libsndfile returns 0 both at the end and on an error; sf_error() tells them apart. Frames
    // that did arrive are delivered as they are.
    return got <= 0 && sf_error(m_file.get()) != SF_ERR_NO_ERROR ? -1 : got;
}

sf_count_t AudioSource::read(double* buffer, sf_count_t frames)
{
    if (m_mpeg || m_chunked) {
        const auto channels = static_cast<size_t>(decodedChannels());
        // The samples are read as floats and widened. m_floats is a member so that its storage is
        // reused from call to call.
        m_floats.resize(static_cast<size_t>(frames) * channels);
        const long got = read(m_floats.data(), frames);
        for (size_t i = 0; got > 0 && i < static_cast<size_t>(got) * channels; ++i)
            buffer[i] = static_cast<double>(m_floats[i]);
        // Passes 0 and negative results through unchanged; the loop above copies nothing for them.
        return got;
    }
    if (!m_file)
        return -1;
    const sf_count_t got = sf_readf_double(m_file.get(), buffer, frames);
    return got <= 0 && sf_error(m_file.get()) != SF_ERR_NO_ERROR ? -1 : got;
}

sf_count_t AudioSource::read(std::int32_t* buffer, sf_count_t frames)
{
    if (m_chunked)
        return m_chunked->read(buffer, static_cast<long>(frames));
    return m_mpeg ? m_mpeg->read(buffer, static_cast<long>(frames)) : -1;
}

QString AudioSource::readError() const
{
    // The same order of choice as in read(), so the text comes from the decoder that was reading.
    if (m_chunked)
        return m_chunked->error();
    return m_mpeg ? m_mpeg->error() : QString::fromUtf8(sf_strerror(m_file.get()));
}

bool AudioSource::openBytes(QFile& file) const
{
    // DontCloseHandle leaves the descriptor to m_file when `file` is closed. The seek is needed
    // because both share one file position, which earlier reads may have moved.
    return file.open(m_file.descriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle) && file.seek(0);
}
