/*
 * Measures audio by streaming it in blocks through a LevelMeter and wraps the outcome in a Result.
 * The two passes have the same shape: check the input, build the meter with the expected length,
 * feed it mono floats, report progress after each block, then call finish once. analyseLoop reads
 * a pedal loop and insists on its exact encoding; measureSource accepts a source the converter can
 * decode and rewinds it at the end. The remaining functions turn finished levels into a gain or
 * into text and keep no state.
 */
#include "LoopAnalysis.h"

#include "AudioInspection.h"
#include "AudioSource.h"
#include "formats/SoundFile.h"
#include "platform/Logging.h"
#include "platform/VolumeFile.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <sndfile.h>
#include <vector>

namespace {

// Frames per block: a quarter of a megabyte of the pedal's samples per read, so per-call
// overhead vanishes and the working set stays small.
constexpr size_t kBlockFrames = 65536;

} // namespace

namespace LoopAnalysis {

namespace {

    // The levels keep their defaults and the size and time stay 0, so a pass stopped midway never
    // hands out half a measurement.
    Result failed(Failure f, const QString& error)
    {
        Result r;
        r.failure = f;
        r.error = error;
        return r;
    }

    // The pedal's own encoding (a plain WAVE file, not WAVE_FORMAT_EXTENSIBLE nor RIFX), mono.
    bool isPedalEncoding(const SF_INFO& info)
    {
        // libsndfile gives WAVE_FORMAT_EXTENSIBLE a major type of its own, so comparing the masked
        // type with SF_FORMAT_WAV already turns it away.
        return (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && AudioInspection::isIntegerPcm32Wave(info.format)
            && info.channels == 1;
    }

} // namespace

Result analyseLoop(const QString& loopPath, const Progress& progress)
{
    SF_INFO info {};
    SoundFile::Error why;
    SoundFile file = SoundFile::openLoop(loopPath, info, &why, SoundFile::Rates::Accepted);
    if (!file) {
        // Folds the reasons for a failed open into the coarser Failure values. There is no default
        // label, so a compiler that checks enum switches can point out a code added later.
        switch (why.code) {
        case SoundFile::Failure::Missing:
            return failed(Failure::Missing, QStringLiteral("%1: no loop").arg(VolumeFile::shown(loopPath)));
        case SoundFile::Failure::Refused:
        case SoundFile::Failure::TooLarge:
        case SoundFile::Failure::NotAFile:
            return failed(Failure::Refused, why.text);
        case SoundFile::Failure::NotAudio:
            return failed(Failure::NotPedalAudio, why.text);
        case SoundFile::Failure::RateRefused:
            return failed(Failure::NotPedalAudio,
                QStringLiteral("%1 is not mono 32-bit PCM: %2").arg(VolumeFile::shown(loopPath), why.text));
        // These leave the switch for the common Unreadable answer below.
        case SoundFile::Failure::None:
        case SoundFile::Failure::Unreadable:
        case SoundFile::Failure::Unwritable:
            break;
        }
        return failed(Failure::Unreadable, QStringLiteral("%1: %2").arg(VolumeFile::shown(loopPath), why.text));
    }
    if (!isPedalEncoding(info))
        return failed(
            Failure::NotPedalAudio, QStringLiteral("%1 is not mono 32-bit PCM").arg(VolumeFile::shown(loopPath)));
    // Size and time are taken before any sample is read. If the loop is rewritten during the pass,
    // the result carries the earlier key, and a cache lookup with the new size or time misses it.
    const qint64 fileSize = std::max<qint64>(file.size(), 0);
    const qint64 mtimeNs = file.modifiedNs();
    const auto frames = static_cast<qint64>(std::max<sf_count_t>(info.frames, 0));
    ::posix_fadvise(file.descriptor(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // The empty braces mean Wanted's defaults: loudness and tempo, no true peak. The frame count
    // lets the meter find the middle of a long loop for the tempo.
    LevelMeter meter(info.samplerate, {}, frames);
    if (!meter.isValid())
        return failed(
            Failure::NotPedalAudio, QStringLiteral("%1: its rate cannot be measured").arg(VolumeFile::shown(loopPath)));
    // libsndfile hands the 32-bit samples over as they are stored; they are scaled here exactly
    // as a sample s is drawn and played, s / 2^31.
    std::vector<int> ints(kBlockFrames);
    std::vector<float> samples(kBlockFrames);
    qint64 done = 0;
    while (done < frames) {
        // The last block is cut to what is left: 150000 frames are read as 65536, 65536 and 18928.
        // The file is mono here, so a frame is one int and the buffers cannot overrun.
        const qint64 want = std::min<qint64>(static_cast<qint64>(kBlockFrames), frames - done);
        const sf_count_t got = sf_readf_int(file.get(), ints.data(), want);
        // The request never exceeds what the header announced, so a short read is a failure and
        // not a normal end. sf_error separates a read error from a file that ended early.
        if (got < want) {
            if (sf_error(file.get()) != SF_ERR_NO_ERROR)
                return failed(Failure::Unreadable,
                    QStringLiteral("%1: %2").arg(
                        VolumeFile::shown(loopPath), QString::fromUtf8(sf_strerror(file.get()))));
            return failed(
                Failure::Unreadable, QStringLiteral("%1 ended while it was read").arg(VolumeFile::shown(loopPath)));
        }
        // The factor is 2^-31, which a float holds exactly: 1073741824 becomes 0.5 and the lowest
        // int -1.0. The int itself is rounded to a float's 24 significant bits, so 2147483647
        // becomes 1.0.
        for (qint64 i = 0; i < want; ++i)
            samples[static_cast<size_t>(i)] = static_cast<float>(ints[static_cast<size_t>(i)]) * (1.0f / 2147483648.0f);
        meter.add(samples.data(), static_cast<size_t>(want));
        done += want;
        // done already includes this block, so the last call reports exactly 1.0; a false answer
        // even then discards the measurement. A loop of no frames makes no call.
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

Result measureSource(AudioSource& source, const Progress& progress, std::optional<FrameRange> range)
{
    const QString& path = source.path();
    if (AudioSource::Error why; !source.isConvertible(&why))
        return failed(Failure::Unreadable, QStringLiteral("cannot read %1: %2").arg(path, why.text));
    if (QString why; !source.startDecoding(&why))
        return failed(Failure::Unreadable, QStringLiteral("cannot decode %1: %2").arg(path, why));
    if (QString why; range && !source.skipTo(range->start, &why))
        return failed(Failure::Unreadable, QStringLiteral("cannot decode %1: %2").arg(path, why));
    const auto channels = static_cast<size_t>(source.channels());
    // 0 when the source does not know its length. Without a range this only guides the meter and
    // the progress; it does not end the reading.
    const qint64 total = range ? range->end - range->start : source.frames().value_or(0);
    // In order: loudness, true peak, tempo.
    LevelMeter meter(source.sampleRate(), LevelMeter::Wanted { true, true, false }, total);
    if (!meter.isValid())
        return failed(Failure::Unreadable, QStringLiteral("%1: its rate cannot be measured").arg(path));
    std::vector<float> interleaved(kBlockFrames * channels);
    std::vector<float> mono(kBlockFrames);
    const float scale = 1.0f / static_cast<float>(channels);
    qint64 done = 0;
    for (;;) {
        // With a range the request shrinks to what is left and reaches 0 at the end, which skips
        // the read and leaves the loop. Frames 100000 to 200000 give 65536, 34464, then 0 when the
        // reads come back full. Without a range the decoder decides where the end is.
        const sf_count_t want = range ? std::min<qint64>(static_cast<qint64>(kBlockFrames), total - done)
                                      : static_cast<sf_count_t>(kBlockFrames);
        const sf_count_t got = want > 0 ? source.read(interleaved.data(), want) : 0;
        if (got < 0)
            return failed(Failure::Unreadable, QStringLiteral("cannot decode %1: %2").arg(path, source.readError()));
        if (got == 0)
            break;
        // A block shorter than asked for is accepted here, unlike in analyseLoop; only what
        // arrived is mixed and counted.
        const auto n = static_cast<size_t>(got);
        // The mean of the channels, as the conversion mixes them down.
        for (size_t i = 0; i < n; ++i) {
            // Stereo samples 0.5 and -0.25 sum to 0.25 and give 0.125.
            float sum = 0.0f;
            for (size_t c = 0; c < channels; ++c)
                sum += interleaved[i * channels + c];
            mono[i] = channels == 1 ? sum : sum * scale;
        }
        meter.add(mono.data(), n);
        done += got;
        // Capped because a source may deliver more frames than it announced; with an unknown
        // length the progress stays at 0.
        if (progress
            && !progress(total > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 0.0))
            return failed(Failure::Cancelled, QStringLiteral("cancelled"));
    }
    // A source that cannot be rewound fails the whole call, although its levels are complete,
    // because the caller needs to decode it again. The earlier failure and cancel returns do not
    // rewind.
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
    // With a target of -14, a loudness of -20 and a true peak of -6, loudness asks for 6 dB but
    // the peak leaves room for 5, so the gain is 5. The result is negative for a source that is
    // too loud.
    double gain = targetLufs - levels.loudnessLufs;
    if (std::isfinite(levels.truePeakDbtp))
        gain = std::min(gain, kMaxTruePeakDbtp - levels.truePeakDbtp);
    return gain;
}

QString levelText(double db)
{
    if (std::isnan(db) || db == -std::numeric_limits<double>::infinity())
        return QStringLiteral("-inf");
    // The sign is checked after rounding, since a value such as -0.04 only becomes "-0.0" as text.
    QString text = QString::number(db, 'f', 1);
    return text == QLatin1String("-0.0") ? QStringLiteral("0.0") : text;
}

QString tempoText(const std::optional<double>& bpm)
{
    return bpm && std::isfinite(*bpm) ? QString::number(*bpm, 'f', 1) : QString();
}

QString tempoLabel(const LoopLevels& levels)
{
    if (!levels.bpm || !std::isfinite(*levels.bpm))
        return {};
    // Rounded to a tenth before the suffix is tested, so 119.96 becomes "120.0" and then "120".
    QString number = QString::number(*levels.bpm, 'f', 1);
    if (number.endsWith(QLatin1String(".0")))
        number.chop(2);
    const QString tempo = QStringLiteral("%1 BPM").arg(number);
    if (!levels.bars)
        return tempo;
    return QStringLiteral("%1 %2 · %3")
        .arg(*levels.bars)
        .arg(*levels.bars == 1 ? QStringLiteral("bar") : QStringLiteral("bars"), tempo);
}

} // namespace LoopAnalysis
