/*
 * Turns a source file and a person's edits into a checked AudioConverter::Shape. Selection starts
 * as the whole file; moving a handle reads a short window around it, mixes that to mono and lets
 * snapInWindow() choose the frame. Fade and stretch are validated as they are set, and a refused
 * edit leaves the earlier value. The order of the handles and the length of the result are judged
 * in shape(). Snapping and tempo detection share one source and its read position, so both rewind
 * it before reading.
 */
#include "LoopShape.h"

#include "AudioSource.h"
#include "TempoEstimate.h"
#include "formats/PedalAudioFormat.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <vector>

namespace LoopShape {

namespace {

    // Returns false in every case, so a bool method can return the call itself; methods with an
    // optional result ignore it and return nullopt. Callers may pass a null error.
    bool fail(Error* error, Failure code, const QString& text)
    {
        if (error)
            *error = Error { code, text };
        return false;
    }

    QString secondsText(qint64 frames, int rate)
    {
        // The cast keeps the fraction: 66150 frames at 44100 Hz give "1.500s".
        return QString::number(static_cast<double>(frames) / rate, 'f', 3) + QLatin1Char('s');
    }

    // Up to `count` frames from `from`, mixed down to their mean as the conversion mixes them.
    bool readMono(AudioSource& source, qint64 from, size_t count, std::vector<float>& mono, QString* why)
    {
        // Earlier reads may have left the source anywhere, so each window starts over from a
        // rewind.
        if (!source.rewind(why) || !source.startDecoding(why) || !source.skipTo(from, why))
            return false;
        const auto channels = static_cast<size_t>(source.channels());
        // Holds the whole request. Each pass writes from its beginning again, which is fine
        // because the frames before are already in mono, and asks only for what is still lacking.
        std::vector<float> interleaved(count * channels);
        mono.clear();
        while (mono.size() < count) {
            const sf_count_t got = source.read(interleaved.data(), static_cast<sf_count_t>(count - mono.size()));
            if (got < 0) {
                *why = source.readError();
                return false;
            }
            // The source ended early. This is no failure: mono is just shorter than count, so
            // callers must go by its size.
            if (got == 0)
                break;
            for (sf_count_t i = 0; i < got; ++i) {
                float sum = 0.0f;
                for (size_t c = 0; c < channels; ++c)
                    sum += interleaved[static_cast<size_t>(i) * channels + c];
                mono.push_back(sum / static_cast<float>(channels));
            }
        }
        return true;
    }

} // namespace

qint64 snapInWindow(const float* mono, qint64 first, size_t count, qint64 handle, qint64 reach)
{
    const qint64 last = first + static_cast<qint64>(count); // one past the last sample
    // Both limits are inclusive and lie within the samples given, which keeps at() inside the
    // array.
    const qint64 lo = std::max(handle - reach, first);
    const qint64 hi = std::min(handle + reach, last - 1);
    auto at = [&](qint64 frame) { return mono[frame - first]; };
    // Nearest first, the earlier of two as near: distance 0, then -1, +1, -2, +2...
    for (qint64 d = 0; d <= reach; ++d) {
        for (const qint64 p : { handle - d, handle + d }) {
            // The first sample cannot be a crossing, as nothing before it shows the sign. With
            // samples -0.2, -0.1, 0.3 from frame 100 and a handle at 101, frame 101 is still
            // negative, 100 has no predecessor, and 102 is returned.
            if (p >= lo && p <= hi && p - 1 >= first && at(p - 1) < 0.0f && at(p) >= 0.0f)
                return p;
            // At distance 0 both candidates are the same frame.
            if (d == 0)
                break;
        }
    }
    // No crossing was found, so the quietest frame is taken. The strict comparison keeps the one
    // visited first among equals, which is the nearest, then the earlier.
    std::optional<qint64> best;
    for (qint64 d = 0; d <= reach; ++d) {
        for (const qint64 p : { handle - d, handle + d }) {
            if (p >= lo && p <= hi && (!best || std::fabs(at(p)) < std::fabs(at(*best))))
                best = p;
            if (d == 0)
                break;
        }
    }
    return best.value_or(handle);
}

std::optional<double> parseTime(const QString& text)
{
    // Group 1 is the minutes, if present, and group 2 the seconds. "5." and ".5" both match; a
    // sign does not, so no result is negative.
    static const QRegularExpression form(QStringLiteral(R"(^(?:(\d+):)?(\d+(?:\.\d*)?|\.\d+)$)"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double seconds = m.captured(2).toDouble(&ok);
    if (!ok || !std::isfinite(seconds))
        return std::nullopt;
    // Without minutes the seconds may exceed 59, as in "75.5".
    if (m.captured(1).isEmpty())
        return seconds;
    const double minutes = m.captured(1).toDouble(&ok);
    // After minutes they may not: "1:15.500" gives 75.5, while "1:75" is refused.
    if (!ok || seconds >= 60.0 || !std::isfinite(minutes))
        return std::nullopt;
    return minutes * 60.0 + seconds;
}

qint64 barFrames(double bpm, int beatsPerBar, double bars, int sampleRate)
{
    // Four bars of 4 beats at 120 BPM last 8 s, which is 352800 frames at 44100 Hz. bpm must not
    // be zero; fitToBars() checks that before calling.
    return std::llround(bars * beatsPerBar * 60.0 / bpm * sampleRate);
}

std::optional<Selection> Selection::open(const QString& path, Error* error)
{
    AudioSource::Error why;
    std::optional<AudioSource> source = AudioSource::open(path, &why);
    // A source that cannot tell its length counts as having 0 frames and is refused, so an opened
    // Selection has at least one.
    if (!source || !source->isConvertible(&why) || source->frames().value_or(0) <= 0) {
        fail(error, Failure::Unreadable,
            QStringLiteral("%1 is not audio that can be read%2")
                .arg(path, why.text.isEmpty() ? QString() : QStringLiteral(": ") + why.text));
        return std::nullopt;
    }
    return Selection(std::make_unique<AudioSource>(std::move(*source)));
}

// m_end reads m_source, not the parameter, which has been moved from by then. This relies on
// m_source being declared before m_end.
Selection::Selection(std::unique_ptr<AudioSource> source)
    : m_source(std::move(source))
    , m_end(m_source->frames().value_or(0))
{
}

// Defaulted here because the header only forward-declares AudioSource, and unique_ptr needs the
// full type to destroy it. A moved-from Selection has no source and may only be assigned to or
// destroyed.
Selection::Selection(Selection&&) noexcept = default;
Selection& Selection::operator=(Selection&&) noexcept = default;
Selection::~Selection() = default;

int Selection::sampleRate() const
{
    return m_source->sampleRate();
}

qint64 Selection::sourceFrames() const
{
    return m_source->frames().value_or(0);
}

std::optional<qint64> Selection::snapped(qint64 frame, Error* error)
{
    const qint64 frames = sourceFrames();
    // A frame equal to the length is allowed, since the end of a selection is exclusive.
    if (frame < 0 || frame > frames) {
        fail(error, Failure::OutOfFile,
            QStringLiteral("%1 lies beyond the file, which is %2 long")
                .arg(secondsText(frame, sampleRate()), secondsText(frames, sampleRate())));
        return std::nullopt;
    }
    if (!m_snap)
        return frame;
    const qint64 reach = std::llround(kSnapSeconds * sampleRate());
    // One frame more on the left: a crossing at the window's first position needs the sample
    // before it.
    const qint64 from = std::max<qint64>(0, frame - reach - 1);
    // Exclusive, so the farthest position in reach is still read. At 44100 Hz the reach is 441
    // frames, and a handle at 1000 reads frames 558 to 1441.
    const qint64 to = std::min(frames, frame + reach + 1);
    std::vector<float> mono;
    if (QString why; !readMono(*m_source, from, static_cast<size_t>(to - from), mono, &why)) {
        fail(error, Failure::Unreadable, QStringLiteral("cannot read %1: %2").arg(m_source->path(), why));
        return std::nullopt;
    }
    // The size actually read is passed, as the source may end before the window does.
    return snapInWindow(mono.data(), from, mono.size(), frame, reach);
}

bool Selection::moveStart(qint64 frame, Error* error)
{
    const std::optional<qint64> p = snapped(frame, error);
    if (!p)
        return false;
    m_start = *p;
    return true;
}

bool Selection::moveEnd(qint64 frame, Error* error)
{
    const std::optional<qint64> p = snapped(frame, error);
    if (!p)
        return false;
    m_end = *p;
    return true;
}

bool Selection::fitToBars(double bpm, int beatsPerBar, double bars, Error* error)
{
    if (!isTempo(bpm))
        return fail(error, Failure::NoTempo, QStringLiteral("%1 is no tempo: it must be above 0 BPM").arg(bpm));
    if (!(std::isfinite(bars) && bars > 0.0) || beatsPerBar <= 0)
        return fail(error, Failure::NoBars, QStringLiteral("a loop needs at least one beat"));
    // Compared as a double before barFrames() rounds to an integer, so a huge bar count is refused
    // without overflowing. This tests the length alone; moveEnd() then refuses a loop that fits
    // the file but not from m_start.
    const double frames = bars * beatsPerBar * 60.0 / bpm * sampleRate();
    if (frames > static_cast<double>(sourceFrames()))
        return fail(error, Failure::OutOfFile,
            QStringLiteral("%1 bars at %2 BPM run beyond the end of the file").arg(bars).arg(bpm));
    return moveEnd(m_start + barFrames(bpm, beatsPerBar, bars, sampleRate()), error);
}

bool Selection::setFadeSeconds(double seconds, Error* error)
{
    if (!(std::isfinite(seconds) && seconds >= 0.0 && seconds <= kMaxFadeSeconds))
        return fail(error, Failure::BadFade,
            QStringLiteral("a fade lasts 0 to %1 ms").arg(std::llround(kMaxFadeSeconds * 1000)));
    m_fadeSeconds = seconds;
    return true;
}

bool Selection::setStretch(double sourceBpm, double targetBpm, Error* error)
{
    if (!isTempo(sourceBpm))
        return fail(error, Failure::NoTempo, QStringLiteral("%1 is no tempo: it must be above 0 BPM").arg(sourceBpm));
    if (!isTempo(targetBpm))
        return fail(error, Failure::NoTempo, QStringLiteral("%1 is no tempo: it must be above 0 BPM").arg(targetBpm));
    // From 120 to 100 BPM the ratio is 1.2: the slower loop lasts longer. Ratios from 0.25 to 4
    // pass, both ends included.
    const double ratio = sourceBpm / targetBpm;
    if (ratio > kMaxStretch || ratio < 1.0 / kMaxStretch)
        return fail(error, Failure::StretchTooFar,
            QStringLiteral("a stretch from %1 to %2 BPM is more than %3 times either way")
                .arg(sourceBpm)
                .arg(targetBpm)
                .arg(kMaxStretch));
    m_timeRatio = ratio;
    return true;
}

std::optional<AudioConverter::Shape> Selection::shape(Error* error) const
{
    // Handles move independently and may cross while being edited; an empty selection is refused
    // too.
    if (m_end <= m_start) {
        fail(error, Failure::EndBeforeStart,
            QStringLiteral("the end (%1) must come after the start (%2)")
                .arg(secondsText(m_end, sampleRate()), secondsText(m_start, sampleRate())));
        return std::nullopt;
    }
    AudioConverter::Shape s;
    s.start = m_start;
    s.end = m_end;
    s.fadeSeconds = m_fadeSeconds;
    s.timeRatio = m_timeRatio;
    s.engine = m_engine;
    // The resampler may add a few frames; what is over the limit by the estimate alone is
    // refused before any work.
    if (s.expectedDataBytes(sampleRate()) - 64 * PedalAudioFormat::kBytesPerFrame
        > PedalAudioFormat::kMaxLoopDataBytes) {
        // Bytes become frames, then seconds at the pedal's rate, not the source's.
        const double seconds = static_cast<double>(s.expectedDataBytes(sampleRate())) / PedalAudioFormat::kBytesPerFrame
            / PedalAudioFormat::kSampleRate;
        fail(error, Failure::TooLong,
            QStringLiteral("the loop would last %1 s, longer than the pedal's 21 minutes")
                .arg(QString::number(seconds, 'f', 1)));
        return std::nullopt;
    }
    return s;
}

std::optional<double> Selection::detectTempo(Error* error)
{
    QString why;
    if (!m_source->rewind(&why) || !m_source->startDecoding(&why)) {
        fail(error, Failure::Unreadable, QStringLiteral("cannot read %1: %2").arg(m_source->path(), why));
        return std::nullopt;
    }
    TempoEstimate tempo(sampleRate(), sourceFrames());
    // Reading in blocks keeps memory use the same however long the file is.
    constexpr size_t kBlock = 16384;
    const auto channels = static_cast<size_t>(m_source->channels());
    std::vector<float> interleaved(kBlock * channels);
    std::vector<float> mono(kBlock);
    for (;;) {
        const sf_count_t got = m_source->read(interleaved.data(), static_cast<sf_count_t>(kBlock));
        if (got < 0) {
            fail(error, Failure::Unreadable,
                QStringLiteral("cannot read %1: %2").arg(m_source->path(), m_source->readError()));
            return std::nullopt;
        }
        if (got == 0)
            break;
        for (size_t i = 0; i < static_cast<size_t>(got); ++i) {
            float sum = 0.0f;
            for (size_t c = 0; c < channels; ++c)
                sum += interleaved[i * channels + c];
            mono[i] = sum / static_cast<float>(channels);
        }
        // The last block may be short, and mono then still holds older samples past got.
        tempo.add(mono.data(), static_cast<size_t>(got));
    }
    const std::optional<LoopTempo::Tempo> heard = tempo.finish();
    if (!heard) {
        fail(error, Failure::NoTempo, QStringLiteral("no tempo can be heard in %1").arg(m_source->path()));
        return std::nullopt;
    }
    return heard->bpm;
}

} // namespace LoopShape
