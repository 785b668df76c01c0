#include "AudioConverter.h"

#include "AudioInspection.h"
#include "AudioSource.h"
#include "HeaderFixup.h"
#include "WaveformPeaks.h"
#include "formats/PedalAudioFormat.h"
#include "formats/SoundFile.h"
#include "formats/WaveHeader.h"
#include "platform/BlockRing.h"
#include "platform/Logging.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <optional>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

// Frames read per block. Large enough that per-call overhead vanishes, small enough that the
// whole working set stays well under a megabyte per channel.
constexpr sf_count_t kBlockFrames = 16384;

struct SoxrDeleter {
    void operator()(soxr* s) const { soxr_delete(s); }
};
using SoxrPtr = std::unique_ptr<soxr, SoxrDeleter>;

// The encoder writes whatever frames it is handed to the output file, enforcing the size cap,
// and hands the very samples written to the overview's recorder: every stage is behind them.
class PedalWriter {
public:
    // `fd` (or -1) is the descriptor libsndfile writes to, for the early writeback.
    PedalWriter(SNDFILE* out, int fd, qint64 maxDataBytes, WaveformPeakRecorder& peaks)
        : m_out(out)
        , m_fd(fd)
        , m_peaks(peaks)
        , m_maxFrames(maxDataBytes / AudioConverter::kPedalBytesPerFrame)
        , m_ints(static_cast<size_t>(kBlockFrames))
    {
    }

    template <typename T> AudioConverter::Status write(const T* samples, size_t count)
    {
        while (count > 0) {
            const size_t n = std::min(count, m_ints.size());
            if (m_frames + static_cast<qint64>(n) > m_maxFrames)
                return AudioConverter::Status::TooLarge;
            for (size_t i = 0; i < n; ++i)
                m_ints[i] = PedalAudioFormat::toSample(static_cast<double>(samples[i]));
            if (sf_writef_int(m_out, m_ints.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n))
                return AudioConverter::Status::WriteFailed;
            m_peaks.add(m_ints.data(), n);
            m_frames += static_cast<qint64>(n);
            startWriteback();
            samples += n;
            count -= n;
        }
        return AudioConverter::Status::Ok;
    }

    // Samples already scaled and clipped (by the resampler).
    AudioConverter::Status write(const std::int32_t* samples, size_t count)
    {
        if (m_frames + static_cast<qint64>(count) > m_maxFrames)
            return AudioConverter::Status::TooLarge;
        if (sf_writef_int(m_out, samples, static_cast<sf_count_t>(count)) != static_cast<sf_count_t>(count))
            return AudioConverter::Status::WriteFailed;
        m_peaks.add(samples, count);
        m_frames += static_cast<qint64>(count);
        startWriteback();
        return AudioConverter::Status::Ok;
    }

    qint64 frames() const { return m_frames; }

private:
    // The loop is synced before it is renamed into its bank. Handing what is written to the disk
    // every few megabytes, while the conversion goes on, leaves that sync only the last of it:
    // the import ends sooner, and on a slow pedal its progress follows what the pedal has taken
    // instead of waiting at the end. A hint only: the sync reports any failure.
    void startWriteback()
    {
#ifdef __linux__
        const qint64 written = PedalAudioFormat::kHeaderBytes + m_frames * AudioConverter::kPedalBytesPerFrame;
        if (m_fd < 0 || written - m_handedOver < kWritebackStep)
            return;
        ::sync_file_range(m_fd, m_handedOver, written - m_handedOver, SYNC_FILE_RANGE_WRITE);
        m_handedOver = written;
#endif
    }

    static constexpr qint64 kWritebackStep = 8 << 20;
    SNDFILE* m_out;
    int m_fd;
    qint64 m_handedOver = 0; // bytes of the file handed to the disk so far
    WaveformPeakRecorder& m_peaks;
    qint64 m_maxFrames;
    qint64 m_frames = 0;
    std::vector<int> m_ints;
};

struct Pumped {
    AudioConverter::Status status = AudioConverter::Status::Ok;
    qint64 framesRead = 0;
};

// Linear fades over `fadeFrames` at both ends of a selection of `total` frames; `position` is
// the selection's frame at mono[0]. The first and the last frame become silent, so a loop played
// end-to-start meets itself at zero.
template <typename T> void applyFades(T* mono, size_t count, qint64 position, qint64 total, qint64 fadeFrames)
{
    for (size_t i = 0; i < count; ++i) {
        const qint64 f = position + static_cast<qint64>(i);
        const qint64 fromEnd = total - 1 - f;
        const qint64 edge = std::min(f, fromEnd);
        if (edge < fadeFrames)
            mono[i] *= static_cast<T>(static_cast<double>(edge) / static_cast<double>(fadeFrames));
    }
}

// Decode, select, mix down, fade, stretch, resample and encode, block by block. Decoding, the
// selection, mixing and the fades of an unstretched selection run on a thread of their own
// while this thread stretches, resamples and encodes, so the two halves overlap. T is the
// sample type between decoder and encoder: float when resampling or stretching (the
// high-quality resampler and Rubber Band compute in single precision anyway) and for MPEG
// audio (decoded in single precision); std::int32_t for MPEG audio whose decoder delivers the
// pedal's integers, mono and final; double otherwise, so that 32-bit integer input reaches the
// output unchanged. With a shape, the source has been sought to its start; `inFrames` is the
// selection's length, and no more is read.
template <typename T>
Pumped pump(AudioSource& in, qint64 inFrames, soxr_t resampler, TimeStretch* stretch, PedalWriter& writer,
    const AudioConverter::Options& options)
{
    const auto channels = static_cast<size_t>(in.decodedChannels());
    BlockRing<T> ring(4, static_cast<size_t>(kBlockFrames));
    const bool selected = options.shape.has_value();
    const qint64 fadeFrames
        = selected ? std::min(std::llround(options.shape->fadeSeconds * in.sampleRate()), inFrames / 2) : 0;

    std::thread decoder([&] {
        std::vector<T> interleaved(static_cast<size_t>(kBlockFrames) * channels);
        [[maybe_unused]] const T scale = std::is_integral_v<T> ? T(1) : T(1) / static_cast<T>(channels);
        qint64 position = 0;
        for (;;) {
            std::optional<typename BlockRing<T>::Block> out = ring.takeFree();
            if (!out)
                return;
            T* mono = out->samples.data();
            const sf_count_t want = selected ? std::min<qint64>(kBlockFrames, inFrames - position) : kBlockFrames;
            const sf_count_t got = want > 0 ? in.read(channels == 1 ? mono : interleaved.data(), want) : 0;
            if (got <= 0) {
                ring.putFree(std::move(*out));
                ring.finish(got < 0);
                return;
            }
            const auto n = static_cast<size_t>(got);
            // The pedal's integers come mono and final from the decoder (see convertInto).
            if constexpr (!std::is_integral_v<T>) {
                const T* block = interleaved.data();
                if (channels == 2) {
                    for (size_t i = 0; i < n; ++i)
                        mono[i] = (block[2 * i] + block[2 * i + 1]) * scale;
                } else if (channels > 2) {
                    for (size_t i = 0; i < n; ++i) {
                        const T* frame = block + i * channels;
                        T sum = 0;
                        for (size_t c = 0; c < channels; ++c)
                            sum += frame[c];
                        mono[i] = sum * scale;
                    }
                }
                if (options.gain != 1.0) {
                    const auto gain = static_cast<T>(options.gain);
                    for (size_t i = 0; i < n; ++i)
                        mono[i] *= gain;
                }
                if (fadeFrames > 0 && !stretch)
                    applyFades(mono, n, position, inFrames, fadeFrames);
            }
            position += got;
            out->count = n;
            ring.putFull(std::move(*out));
        }
    });

    // Room for one block's worth of output at any ratio; the resampler is called until the
    // input of a block is used up, so the exact size only affects the number of calls.
    const auto outCapacity = static_cast<size_t>(
        std::ceil(static_cast<double>(kBlockFrames) * AudioConverter::kPedalSampleRate / in.sampleRate()) + 64);
    // The resampler delivers 32-bit integers, scaled to full scale and clipped.
    std::vector<std::int32_t> resampled(resampler ? outCapacity : 0);
    auto resampleAndWrite = [&](const T* samples, size_t count) -> AudioConverter::Status {
        if (!resampler)
            return writer.write(samples, count);
        size_t used = 0;
        // With samples == nullptr the resampler is told the input has ended and flushes its
        // tail; it is called until it has nothing more to give.
        for (;;) {
            size_t idone = 0;
            size_t odone = 0;
            const T* next = samples ? samples + used : nullptr;
            if (soxr_process(
                    resampler, next, samples ? count - used : 0, &idone, resampled.data(), resampled.size(), &odone))
                return AudioConverter::Status::WriteFailed;
            used += idone;
            if (const auto s = writer.write(resampled.data(), odone); s != AudioConverter::Status::Ok)
                return s;
            if (samples ? used >= count : odone == 0)
                return AudioConverter::Status::Ok;
            if (samples && idone == 0 && odone == 0)
                return AudioConverter::Status::WriteFailed; // no progress: never spin
        }
    };

    // The stretch stage, before the resampler: Rubber Band works at the source's rate. A
    // stretched selection is faded after the stretch, over its own length: the engine smears
    // what it is given, and a fade before it would no longer end on silence.
    const qint64 stretchedTotal = selected ? TimeStretch::outputFrames(inFrames, options.shape->timeRatio) : 0;
    const qint64 stretchedFade = selected && stretch
        ? std::min(std::llround(options.shape->fadeSeconds * in.sampleRate()), stretchedTotal / 2)
        : 0;
    qint64 stretchedAt = 0;
    std::vector<float> faded;
    auto stretchAndWrite = [&](const T* samples, size_t count, bool last) -> AudioConverter::Status {
        if constexpr (std::is_same_v<T, float>) {
            if (stretch) {
                AudioConverter::Status status = AudioConverter::Status::Ok;
                const bool going = stretch->process(samples, count, last, [&](const float* out, size_t n) {
                    if (stretchedFade > 0) {
                        faded.assign(out, out + n);
                        applyFades(faded.data(), n, stretchedAt, stretchedTotal, stretchedFade);
                        out = faded.data();
                    }
                    stretchedAt += static_cast<qint64>(n);
                    status = resampleAndWrite(out, n);
                    return status == AudioConverter::Status::Ok;
                });
                return going ? status
                             : (status == AudioConverter::Status::Ok ? AudioConverter::Status::WriteFailed : status);
            }
        }
        return last ? AudioConverter::Status::Ok : resampleAndWrite(samples, count);
    };

    Pumped p;
    while (std::optional<typename BlockRing<T>::Block> block = ring.takeFull()) {
        p.framesRead += static_cast<qint64>(block->count);
        p.status = stretchAndWrite(block->samples.data(), block->count, false);
        ring.putFree(std::move(*block));
        if (p.status == AudioConverter::Status::Ok && options.progress && inFrames > 0
            && !options.progress(std::min(1.0, static_cast<double>(p.framesRead) / static_cast<double>(inFrames))))
            p.status = AudioConverter::Status::Cancelled;
        if (p.status != AudioConverter::Status::Ok)
            break;
    }
    ring.stop();
    decoder.join();
    if (p.status != AudioConverter::Status::Ok)
        return p;
    if (ring.decodeFailed()) {
        p.status = AudioConverter::Status::Unreadable;
        return p;
    }
    p.status = stretchAndWrite(nullptr, 0, true);
    if (p.status == AudioConverter::Status::Ok && resampler)
        p.status = resampleAndWrite(nullptr, 0);
    return p;
}

// How far the written length may be from the expected one with the overview still summarised
// as it is written: the resampler's tail is a few frames either way.
constexpr qint64 kPeakTolerance = 64;

// Of a stretched conversion's progress, what its study pass takes.
constexpr double kStudyShare = 0.25;

// The stretcher's study pass: the selection read once, mixed down as the conversion will give
// it, block by block.
AudioConverter::Status studySelection(AudioSource& in, const AudioConverter::Shape& shape, TimeStretch& stretch,
    const std::function<bool(double)>& progress)
{
    const auto channels = static_cast<size_t>(in.decodedChannels());
    const qint64 total = shape.frames();
    std::vector<float> interleaved(static_cast<size_t>(kBlockFrames) * channels);
    std::vector<float> mono(static_cast<size_t>(kBlockFrames));
    for (qint64 done = 0; done < total;) {
        const sf_count_t got = in.read(interleaved.data(), std::min<qint64>(kBlockFrames, total - done));
        if (got <= 0)
            return AudioConverter::Status::Unreadable;
        const auto n = static_cast<size_t>(got);
        for (size_t i = 0; i < n; ++i) {
            float sum = 0.0f;
            for (size_t c = 0; c < channels; ++c)
                sum += interleaved[i * channels + c];
            mono[i] = sum / static_cast<float>(channels);
        }
        done += got;
        stretch.study(mono.data(), n, done == total);
        if (progress && !progress(static_cast<double>(done) / static_cast<double>(total)))
            return AudioConverter::Status::Cancelled;
    }
    return AudioConverter::Status::Ok;
}

AudioConverter::Result failure(AudioConverter::Status status, const QString& error)
{
    AudioConverter::Result r;
    r.status = status;
    r.error = error;
    return r;
}

} // namespace

bool AudioConverter::SourceInfo::isIntegerPcm32Wave() const
{
    return AudioInspection::isIntegerPcm32Wave(format);
}

qint64 AudioConverter::SourceInfo::expectedDataBytes() const
{
    if (sampleRate <= 0 || frames <= 0)
        return 0;
    const double outFrames = std::ceil(static_cast<double>(frames) * kPedalSampleRate / sampleRate);
    return static_cast<qint64>(outFrames) * kPedalBytesPerFrame;
}

qint64 AudioConverter::Shape::expectedDataBytes(int sampleRate) const
{
    if (sampleRate <= 0 || frames() <= 0)
        return 0;
    const double stretched = static_cast<double>(TimeStretch::outputFrames(frames(), timeRatio));
    return static_cast<qint64>(std::ceil(stretched * kPedalSampleRate / sampleRate)) * kPedalBytesPerFrame;
}

AudioConverter::SourceInfo AudioConverter::describe(const AudioSource& source)
{
    SourceInfo s;
    s.sampleRate = source.sampleRate();
    s.channels = source.channels();
    s.frames = source.frames().value_or(0);
    s.format = source.format();
    return s;
}

std::optional<AudioConverter::SourceInfo> AudioConverter::probe(const QString& path, QString* error)
{
    AudioSource::Error why;
    const std::optional<AudioSource> source = AudioSource::open(path, &why);
    if (!source || !source->isConvertible(&why)) {
        if (error)
            *error = why.text;
        return std::nullopt;
    }
    return describe(*source);
}

AudioConverter::Result AudioConverter::convert(const QString& inPath, const QString& outPath, const Options& options)
{
    AudioSource::Error why;
    std::optional<AudioSource> source = AudioSource::open(inPath, &why);
    if (!source)
        return failure(Status::Unreadable, QStringLiteral("cannot read %1: %2").arg(inPath, why.text));
    return convert(*source, outPath, options);
}

AudioConverter::Result AudioConverter::convert(AudioSource& source, const QString& outPath, const Options& options)
{
    return convertInto(source, -1, outPath, options);
}

AudioConverter::Result AudioConverter::convert(
    AudioSource& source, int outFd, const QString& outName, const Options& options)
{
    if (outFd < 0)
        return failure(Status::WriteFailed, QStringLiteral("cannot write %1: it is not open").arg(outName));
    Result result = convertInto(source, outFd, outName, options);
    if (!result.ok())
        return result;
    QString why;
    if (HeaderFixup::apply(outFd, &why) == HeaderFixup::Outcome::Failed)
        return failure(Status::WriteFailed, QStringLiteral("header fix-up of %1 failed: %2").arg(outName, why));
    // The loop's length goes into its track record and block map: the file must hold what was
    // written, no more and no less, and say so in its header.
    struct stat st { };
    const qint64 size = ::fstat(outFd, &st) == 0 ? static_cast<qint64>(st.st_size) : -1;
    QByteArray head(static_cast<qsizetype>(kPedalHeaderBytes), '\0');
    const ssize_t got = ::pread(outFd, head.data(), static_cast<size_t>(head.size()), 0);
    head.truncate(std::max<qsizetype>(got, 0));
    const std::optional<WaveHeader::Fields> fields = WaveHeader::parse(head, size);
    QString problem = fields ? WaveHeader::pedalFormatProblem(*fields) : QStringLiteral("not a RIFF/WAVE file");
    if (problem.isEmpty() && static_cast<qint64>(fields->dataSize) != result.dataBytes())
        problem
            = QStringLiteral("it holds %1 bytes of audio, expected %2").arg(fields->dataSize).arg(result.dataBytes());
    if (!problem.isEmpty())
        return failure(Status::WriteFailed, QStringLiteral("%1 is not as written: %2").arg(outName, problem));
    return result;
}

AudioConverter::Result AudioConverter::convertInto(
    AudioSource& source, int outFd, const QString& outPath, const Options& options)
{
    const QString& inPath = source.path();
    if (AudioSource::Error why; !source.isConvertible(&why))
        return failure(Status::Unreadable, QStringLiteral("cannot read %1: %2").arg(inPath, why.text));
    const qint64 sourceFrames = source.frames().value_or(0);
    const std::optional<Shape>& shape = options.shape;
    if (shape && (shape->start < 0 || shape->end <= shape->start || shape->end > sourceFrames))
        return failure(Status::Unreadable,
            QStringLiteral("the selection %1..%2 lies outside the %3 frames of %4")
                .arg(shape->start)
                .arg(shape->end)
                .arg(sourceFrames)
                .arg(inPath));
    if (shape && !(std::isfinite(shape->timeRatio) && shape->timeRatio > 0.0))
        return failure(Status::Unreadable, QStringLiteral("no time ratio: %1").arg(shape->timeRatio));
    const qint64 inFrames = shape ? shape->frames() : sourceFrames;
    // The pedal's loop is mono: MPEG audio is mixed down inside its decoder. A whole MP3 is
    // decoded on two threads, its decoding being most of an import's work; a selection, which
    // starts anywhere, on one.
    constexpr auto mono = AudioSource::Channels::MixedForMono;
    const int decoders = !shape && std::thread::hardware_concurrency() > 1 ? 2 : 1;
    // MPEG audio at the pedal's rate with nothing to do to its samples comes from its decoder
    // as the pedal's integers: the decoder's synthesis rounds and clips them as it goes, where
    // the data is at hand, and the writer only writes.
    const bool integers = source.isMpeg() && !shape && options.gain == 1.0 && source.sampleRate() == kPedalSampleRate;
    if (QString why;
        !source.startDecoding(&why, mono, decoders, integers) || (shape && !source.skipTo(shape->start, &why)))
        return failure(Status::Unreadable, QStringLiteral("cannot decode %1: %2").arg(inPath, why));
    const bool resample = source.sampleRate() != kPedalSampleRate;
    std::unique_ptr<TimeStretch> stretch;
    Options pass = options;
    if (shape && shape->timeRatio != 1.0) {
        stretch = std::make_unique<TimeStretch>(
            source.sampleRate(), shape->timeRatio, shape->engine, inFrames, static_cast<size_t>(kBlockFrames));
        // The stretcher's study pass takes the first share of the progress, the conversion
        // the rest.
        auto studied = [&options](double f) { return !options.progress || options.progress(f * kStudyShare); };
        if (const Status s = studySelection(source, *shape, *stretch, studied); s != Status::Ok)
            return failure(s,
                s == Status::Cancelled ? QStringLiteral("cancelled")
                                       : QStringLiteral("cannot decode %1: %2").arg(inPath, source.readError()));
        QString why;
        if (!source.rewind(&why) || !source.startDecoding(&why, mono) || !source.skipTo(shape->start, &why))
            return failure(Status::Unreadable, QStringLiteral("cannot decode %1 again: %2").arg(inPath, why));
        if (options.progress)
            pass.progress = [&options](double f) { return options.progress(kStudyShare + f * (1.0 - kStudyShare)); };
    }

    SF_INFO outInfo {};
    outInfo.samplerate = kPedalSampleRate;
    outInfo.channels = 1;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_PCM_32;
    SoundFile::Error unwritable;
    SoundFile out = outFd >= 0 ? SoundFile::writeTo(outFd, outInfo, &unwritable)
                               : SoundFile::openWrite(outPath, outInfo, &unwritable);
    if (!out)
        return failure(Status::WriteFailed, QStringLiteral("cannot write %1: %2").arg(outPath, unwritable.text));

    SoxrPtr resampler;
    if (resample) {
        soxr_error_t err = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        resampler.reset(soxr_create(source.sampleRate(), kPedalSampleRate, 1, &err, &io, &quality, &runtime));
        if (!resampler || err)
            return failure(Status::WriteFailed,
                QStringLiteral("resampler: %1").arg(QString::fromUtf8(err ? err : "cannot create")));
    }

    // The length the overview's buckets are laid out for: exact unless resampled (or an MP3
    // whose announced length is a guess), where the resampler's tail decides a few frames.
    const double stretchedFrames
        = static_cast<double>(shape ? TimeStretch::outputFrames(inFrames, shape->timeRatio) : inFrames);
    WaveformPeakRecorder peaks(
        std::llround(stretchedFrames * kPedalSampleRate / source.sampleRate()), kPeakTolerance, kPedalSampleRate);
    PedalWriter writer(out.get(), outFd, options.maxDataBytes, peaks);
    // Decoded MPEG audio is single precision already: a double pass would only widen it.
    const Pumped pumped = integers ? pump<std::int32_t>(source, inFrames, nullptr, nullptr, writer, pass)
        : resample || stretch || source.isMpeg()
        ? pump<float>(source, inFrames, resampler.get(), stretch.get(), writer, pass)
        : pump<double>(source, inFrames, nullptr, nullptr, writer, pass);
    switch (pumped.status) {
    case Status::Ok:
        break;
    case Status::TooLarge:
        return failure(pumped.status, QStringLiteral("the converted audio exceeds %1 bytes").arg(options.maxDataBytes));
    case Status::Cancelled:
        return failure(pumped.status, QStringLiteral("cancelled"));
    case Status::Unreadable:
        return failure(pumped.status, QStringLiteral("cannot decode %1: %2").arg(inPath, source.readError()));
    case Status::WriteFailed:
        return failure(pumped.status, QStringLiteral("cannot write %1").arg(outPath));
    }
    // MPEG audio is decoded to its end, however long it turns out; everywhere else fewer
    // frames than announced (or selected) means the decoder gave up on damaged data.
    if ((!source.isMpeg() || shape) && pumped.framesRead < inFrames)
        return failure(Status::Unreadable,
            QStringLiteral("cannot decode %1: it ends after %2 of %3 frames")
                .arg(inPath)
                .arg(pumped.framesRead)
                .arg(inFrames));

    Result result;
    result.frames = writer.frames();
    result.peaks = peaks.finish();
    // Closing writes the final RIFF and data sizes into the header.
    if (const int err = out.close(); err != 0)
        return failure(Status::WriteFailed,
            QStringLiteral("cannot finish %1: %2").arg(outPath, QString::fromUtf8(sf_error_number(err))));
    result.status = Status::Ok;
    if (options.progress)
        options.progress(1.0);
    qCDebug(lcAudio) << "converted" << inPath << "to" << outPath << result.frames << "frames";
    return result;
}

AudioConverter::Result AudioConverter::convert(const QString& inPath, const QString& outPath)
{
    return convert(inPath, outPath, Options {});
}

QStringList AudioConverter::readableSuffixes()
{
    QStringList suffixes;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof(count));
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info {};
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof(info)) != 0 || !info.extension)
            continue;
        // Headerless data cannot be decoded without being told its format.
        if (info.format == SF_FORMAT_RAW)
            continue;
        suffixes.append(QString::fromLatin1(info.extension).toLower());
    }
    // libsndfile names one suffix per container; these are the other common names of the
    // same containers.
    const QList<std::pair<const char*, QStringList>> aliases = {
        { "aiff", { QStringLiteral("aif"), QStringLiteral("aifc") } },
        { "oga", { QStringLiteral("ogg"), QStringLiteral("opus") } },
        { "m1a", { QStringLiteral("mp3"), QStringLiteral("mp2"), QStringLiteral("mpga") } },
        { "au", { QStringLiteral("snd") } },
    };
    for (const auto& [known, more] : aliases) {
        if (suffixes.contains(QLatin1String(known)))
            suffixes.append(more);
    }
    suffixes.removeDuplicates();
    return suffixes;
}
