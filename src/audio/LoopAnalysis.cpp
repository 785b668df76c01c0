#include "LoopAnalysis.h"

#include "AudioSource.h"
#include "BlockRing.h"
#include "formats/SoundFile.h"
#include "formats/WaveHeader.h"
#include "platform/Logging.h"
#include "platform/VolumeFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ebur128.h>
#include <fcntl.h>
#include <soundtouch/BPMDetect.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Frames per block: a quarter of a megabyte of the pedal's samples per read, so per-call
// overhead vanishes and the working set stays small.
constexpr size_t kBlockFrames = 65536;
// The detector's answers outside this range are no tempo a loop is played at (it answers 0
// when it finds no peak at all).
constexpr double kMinBpm = 30.0;
constexpr double kMaxBpm = 300.0;

// The detector answers even for a steady tone, where there is no beat to count: a loop has
// beats only when the energy of its short frames rises and falls. Between the quieter and the
// louder frames (10th and 90th percentile) lie at least kMinBeatRangeDb; a held note or a
// drone lies within a fraction of a dB, noise within about one.
constexpr int kEnvelopeFrame = 1024;
constexpr double kMinBeatRangeDb = 3.0;

bool hasBeats(std::vector<float> energy)
{
    if (energy.size() < 8)
        return false;
    std::sort(energy.begin(), energy.end());
    const double low = energy[energy.size() / 10];
    const double high = energy[energy.size() * 9 / 10];
    if (high <= 0.0)
        return false;
    return low <= 0.0 || 10.0 * std::log10(high / low) >= kMinBeatRangeDb;
}

// On a few bars the detector often counts every other beat (a 120 BPM drum loop as 60). The
// tempo a loop is played at lies in the range below; what lies outside is the same beat at
// twice or half the count.
constexpr double kFoldLowBpm = 66.0;
constexpr double kFoldHighBpm = 180.0;

double folded(double bpm)
{
    while (bpm < kFoldLowBpm)
        bpm *= 2.0;
    while (bpm >= kFoldHighBpm)
        bpm /= 2.0;
    return bpm;
}

double toDb(double linear)
{
    return linear > 0.0 ? 20.0 * std::log10(linear) : -std::numeric_limits<double>::infinity();
}

struct EburDeleter {
    void operator()(ebur128_state* s) const { ebur128_destroy(&s); }
};

} // namespace

struct LevelMeter::Impl {
    int sampleRate = 0;
    Wanted wanted;
    qint64 tempoStart = 0;
    qint64 tempoEnd = 0;
    qint64 fed = 0;
    float peak = 0.0f;
    std::unique_ptr<ebur128_state, EburDeleter> ebur;
    std::unique_ptr<soundtouch::BPMDetect> tempo;
    // Energy of each short frame of the tempo stretch: whether it has beats at all.
    std::vector<float> frameEnergy;
    double frameSum = 0.0;
    int frameFill = 0;
    // A short loop, kept to be repeated for the detector.
    bool repeatForTempo = false;
    std::vector<float> shortLoop;
    // Blocks on their way to the loudness thread.
    std::unique_ptr<BlockRing<float>> ring;
    std::thread loudness;
    bool finished = false;

    void stopLoudness()
    {
        if (!loudness.joinable())
            return;
        ring->finish(false);
        loudness.join();
    }
};

LevelMeter::LevelMeter(int sampleRate, Wanted wanted, qint64 expectedFrames)
    : d(std::make_unique<Impl>())
{
    d->sampleRate = sampleRate;
    d->wanted = wanted;
    const qint64 window = static_cast<qint64>(kTempoSeconds) * std::max(sampleRate, 0);
    d->tempoStart = expectedFrames > window ? (expectedFrames - window) / 2 : 0;
    d->tempoEnd = d->tempoStart + window;
    if (sampleRate <= 0)
        return;
    if (wanted.loudness || wanted.truePeak) {
        const int mode
            = static_cast<int>(EBUR128_MODE_I) | (wanted.truePeak ? static_cast<int>(EBUR128_MODE_TRUE_PEAK) : 0);
        d->ebur.reset(ebur128_init(1, static_cast<unsigned long>(sampleRate), mode));
        if (d->ebur) {
            d->ring = std::make_unique<BlockRing<float>>(4, kBlockFrames);
            d->loudness = std::thread([impl = d.get()] {
                while (std::optional<BlockRing<float>::Block> block = impl->ring->takeFull()) {
                    ebur128_add_frames_float(impl->ebur.get(), block->samples.data(), block->count);
                    impl->ring->putFree(std::move(*block));
                }
            });
        }
    }
    if (wanted.tempo) {
        d->tempo = std::make_unique<soundtouch::BPMDetect>(1, sampleRate);
        const qint64 minimum = static_cast<qint64>(kTempoMinSeconds) * sampleRate;
        d->repeatForTempo = expectedFrames > 0 && expectedFrames < minimum;
        if (d->repeatForTempo)
            d->shortLoop.reserve(static_cast<size_t>(expectedFrames));
    }
}

LevelMeter::~LevelMeter()
{
    if (d->loudness.joinable()) {
        d->ring->stop();
        d->ring->finish(false);
        d->loudness.join();
    }
}

bool LevelMeter::isValid() const
{
    return d->sampleRate > 0 && (d->ebur || !(d->wanted.loudness || d->wanted.truePeak));
}

void LevelMeter::add(const float* mono, size_t count)
{
    if (d->finished || !isValid())
        return;
    float peak = d->peak;
    for (size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::fabs(mono[i]));
    // NaN from a damaged source counts as silence, as the conversion treats it.
    d->peak = peak == peak ? peak : d->peak;

    if (d->tempo) {
        const qint64 from = std::max(d->fed, d->tempoStart);
        const qint64 to = std::min(d->fed + static_cast<qint64>(count), d->tempoEnd);
        if (from < to) {
            const float* stretch = mono + (from - d->fed);
            const auto n = static_cast<int>(to - from);
            d->tempo->inputSamples(stretch, n);
            if (d->repeatForTempo && d->shortLoop.size() + static_cast<size_t>(n) <= d->shortLoop.capacity())
                d->shortLoop.insert(d->shortLoop.end(), stretch, stretch + n);
            for (int i = 0; i < n; ++i) {
                d->frameSum += static_cast<double>(stretch[i]) * static_cast<double>(stretch[i]);
                if (++d->frameFill == kEnvelopeFrame) {
                    d->frameEnergy.push_back(static_cast<float>(d->frameSum));
                    d->frameSum = 0.0;
                    d->frameFill = 0;
                }
            }
        }
    }
    d->fed += static_cast<qint64>(count);

    if (!d->ebur)
        return;
    while (count > 0) {
        std::optional<BlockRing<float>::Block> block = d->ring->takeFree();
        if (!block)
            return;
        const size_t n = std::min(count, block->samples.size());
        std::copy(mono, mono + n, block->samples.begin());
        block->count = n;
        d->ring->putFull(std::move(*block));
        mono += n;
        count -= n;
    }
}

LoopLevels LevelMeter::finish()
{
    LoopLevels levels;
    if (d->finished)
        return levels;
    d->finished = true;
    d->stopLoudness();
    levels.frames = d->fed;
    levels.peakDbfs = toDb(static_cast<double>(d->peak));
    if (d->ebur) {
        double lufs = -HUGE_VAL;
        if (d->wanted.loudness && ebur128_loudness_global(d->ebur.get(), &lufs) == EBUR128_SUCCESS && !std::isnan(lufs))
            levels.loudnessLufs = lufs;
        double truePeak = 0.0;
        if (d->wanted.truePeak && ebur128_true_peak(d->ebur.get(), 0, &truePeak) == EBUR128_SUCCESS)
            levels.truePeakDbtp = toDb(std::isnan(truePeak) ? 0.0 : truePeak);
    }
    if (d->tempo) {
        // The loop played again from its first frame, with no gap, as the pedal repeats it.
        const qint64 minimum = static_cast<qint64>(kTempoMinSeconds) * d->sampleRate;
        if (d->repeatForTempo && !d->shortLoop.empty()) {
            for (qint64 given = d->fed; given < minimum; given += static_cast<qint64>(d->shortLoop.size()))
                d->tempo->inputSamples(d->shortLoop.data(), static_cast<int>(d->shortLoop.size()));
        }
        const double bpm = static_cast<double>(d->tempo->getBpm());
        if (bpm >= kMinBpm && bpm <= kMaxBpm && hasBeats(d->frameEnergy))
            levels.bpm = folded(bpm);
    }
    return levels;
}

namespace LoopAnalysis {

namespace {

    Result failed(Failure f, const QString& error)
    {
        Result r;
        r.failure = f;
        r.error = error;
        return r;
    }

    struct Descriptor {
        int fd = -1;
        ~Descriptor()
        {
            if (fd >= 0)
                ::close(fd);
        }
    };

    // Reads up to `count` bytes at `offset`; fewer only at the end of the file; -1 on an error.
    qint64 readAt(int fd, char* into, qint64 count, qint64 offset)
    {
        qint64 got = 0;
        while (got < count) {
            const ssize_t n
                = ::pread(fd, into + got, static_cast<size_t>(count - got), static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            got += n;
        }
        return got;
    }

} // namespace

Result analyseLoop(const QString& loopPath, const Progress& progress)
{
    QString why;
    VolumeFile::State state = VolumeFile::State::Missing;
    Descriptor file { VolumeFile::open(loopPath, O_RDONLY, &why, &state) };
    if (file.fd < 0) {
        if (state == VolumeFile::State::Missing)
            return failed(Failure::Missing, QStringLiteral("%1: no loop").arg(loopPath));
        return failed(state == VolumeFile::State::Refused ? Failure::Refused : Failure::Unreadable, why);
    }
    struct stat st { };
    if (::fstat(file.fd, &st) != 0)
        return failed(Failure::Unreadable, QString::fromLocal8Bit(std::strerror(errno)));
    const auto fileSize = static_cast<qint64>(st.st_size);
    const qint64 mtimeNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;

    QByteArray head(static_cast<qsizetype>(std::min(WaveHeader::kHeadBytes, fileSize)), '\0');
    if (readAt(file.fd, head.data(), head.size(), 0) != head.size())
        return failed(Failure::Unreadable, QStringLiteral("%1: cannot read its header").arg(loopPath));
    const std::optional<WaveHeader::Fields> fields = WaveHeader::parse(head, fileSize);
    // The pedal's own encoding, wherever the data starts; the rate as the header states it,
    // within the range every other part of the program accepts.
    if (!fields || fields->dataOffset < 0 || fields->formatTag != 1 || fields->channels != 1
        || fields->bitsPerSample != 32 || !SoundFile::rateProblem(fields->sampleRate).isEmpty())
        return failed(Failure::NotPedalAudio, QStringLiteral("%1 is not mono 32-bit PCM").arg(loopPath));
    const qint64 dataBytes
        = std::min<qint64>(fields->dataSize, std::max<qint64>(fileSize - fields->dataOffset, 0)) / 4 * 4;
    const qint64 frames = dataBytes / 4;
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    LevelMeter meter(static_cast<int>(fields->sampleRate), {}, frames);
    if (!meter.isValid())
        return failed(Failure::NotPedalAudio, QStringLiteral("%1: its rate cannot be measured").arg(loopPath));
    std::vector<char> bytes(kBlockFrames * 4);
    std::vector<float> samples(kBlockFrames);
    qint64 done = 0;
    while (done < frames) {
        const qint64 want = std::min<qint64>(static_cast<qint64>(kBlockFrames), frames - done);
        const qint64 got = readAt(file.fd, bytes.data(), want * 4, fields->dataOffset + done * 4);
        if (got < 0)
            return failed(Failure::Unreadable,
                QStringLiteral("%1: %2").arg(loopPath, QString::fromLocal8Bit(std::strerror(errno))));
        if (got < want * 4)
            return failed(Failure::Unreadable, QStringLiteral("%1 ended while it was read").arg(loopPath));
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
        for (qint64 i = 0; i < want; ++i, b += 4) {
            const auto v
                = static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8
                    | static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
            samples[static_cast<size_t>(i)] = static_cast<float>(v) * (1.0f / 2147483648.0f);
        }
        meter.add(samples.data(), static_cast<size_t>(want));
        done += want;
        if (progress && !progress(static_cast<double>(done) / static_cast<double>(frames)))
            return failed(Failure::Cancelled, QStringLiteral("cancelled"));
    }
    Result r;
    r.levels = meter.finish();
    r.fileSize = fileSize;
    r.mtimeNs = mtimeNs;
    qCDebug(lcAudio) << "measured" << loopPath << r.levels.peakDbfs << r.levels.loudnessLufs
                     << r.levels.bpm.value_or(0.0);
    return r;
}

Result measureSource(AudioSource& source, const Progress& progress)
{
    const QString& path = source.path();
    if (AudioSource::Error why; !source.isConvertible(&why))
        return failed(Failure::Unreadable, QStringLiteral("cannot read %1: %2").arg(path, why.text));
    if (QString why; !source.startDecoding(&why))
        return failed(Failure::Unreadable, QStringLiteral("cannot decode %1: %2").arg(path, why));
    const auto channels = static_cast<size_t>(source.channels());
    const qint64 total = source.frames().value_or(0);
    LevelMeter meter(source.sampleRate(), LevelMeter::Wanted { true, true, false }, total);
    if (!meter.isValid())
        return failed(Failure::Unreadable, QStringLiteral("%1: its rate cannot be measured").arg(path));
    std::vector<float> interleaved(kBlockFrames * channels);
    std::vector<float> mono(kBlockFrames);
    const float scale = 1.0f / static_cast<float>(channels);
    qint64 done = 0;
    for (;;) {
        const sf_count_t got = source.read(interleaved.data(), static_cast<sf_count_t>(kBlockFrames));
        if (got < 0)
            return failed(Failure::Unreadable, QStringLiteral("cannot decode %1: %2").arg(path, source.readError()));
        if (got == 0)
            break;
        const auto n = static_cast<size_t>(got);
        // The mean of the channels, as the conversion mixes them down.
        for (size_t i = 0; i < n; ++i) {
            float sum = 0.0f;
            for (size_t c = 0; c < channels; ++c)
                sum += interleaved[i * channels + c];
            mono[i] = channels == 1 ? sum : sum * scale;
        }
        meter.add(mono.data(), n);
        done += got;
        if (progress
            && !progress(total > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 0.0))
            return failed(Failure::Cancelled, QStringLiteral("cancelled"));
    }
    if (QString why; !source.rewind(&why))
        return failed(Failure::Unreadable, QStringLiteral("cannot read %1 again: %2").arg(path, why));
    Result r;
    r.levels = meter.finish();
    r.fileSize = source.fileSize();
    return r;
}

double normalizingGainDb(const LoopLevels& levels, double targetLufs)
{
    if (!std::isfinite(levels.loudnessLufs) || !std::isfinite(targetLufs))
        return 0.0;
    double gain = targetLufs - levels.loudnessLufs;
    if (std::isfinite(levels.truePeakDbtp))
        gain = std::min(gain, kMaxTruePeakDbtp - levels.truePeakDbtp);
    return gain;
}

QString levelText(double db)
{
    if (std::isnan(db) || db == -std::numeric_limits<double>::infinity())
        return QStringLiteral("-inf");
    QString text = QString::number(db, 'f', 1);
    return text == QLatin1String("-0.0") ? QStringLiteral("0.0") : text;
}

QString tempoText(const std::optional<double>& bpm)
{
    return bpm && std::isfinite(*bpm) ? QString::number(*bpm, 'f', 1) : QString();
}

} // namespace LoopAnalysis
