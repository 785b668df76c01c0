/*
 * Reduces an audio file to the lowest and highest sample of each of a fixed number of buckets, and
 * keeps such summaries per path. A summary comes from reading a loop, from decoding and mixing any
 * audio file, or from samples recorded while a loop is written. The three share one edge formula
 * with integer division, so a recorded summary can stand in for one read back. The cache runs
 * stamp checks and loop reads on one worker thread and posts results back to its own thread, where
 * a generation number decides whether an answer still counts.
 */
#include "WaveformPeaks.h"

#include "AudioSource.h"
#include "formats/SoundFile.h"
#include "platform/Logging.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <limits>
#include <optional>
#include <sndfile.h>
#include <sys/stat.h>

namespace {

// Frames per block read: 256 KiB of the pedal's samples, small enough to notice a cancel at once.
constexpr sf_count_t kBlockFrames = 65536;
// Maps a full-range 32-bit sample to the -1 .. 1 scale: 1073741824 becomes 0.5 and INT_MIN becomes
// exactly -1. INT_MAX rounds to 1.0 in float.
constexpr float kIntScale = 1.0f / 2147483648.0f;

// The stamp of what was opened, read from its descriptor: the file measured is the file stamped.
WaveformFileStamp stampOf(const SoundFile& file)
{
    return WaveformPeaks::stamp(file.descriptor());
}

// Names the path itself when the file is missing; any other failure passes on the text SoundFile
// gave.
QString refusal(const QString& path, const SoundFile::Error& why)
{
    return why.code == SoundFile::Failure::Missing ? QStringLiteral("%1 does not exist").arg(path) : why.text;
}

} // namespace

// Takes the extremes of the buckets under each column, so a short peak survives any narrowing.
// With 10 buckets and 4 columns, column 1 covers buckets 2, 3 and 4.
std::vector<WaveformSummary::Column> WaveformSummary::columns(int width) const
{
    std::vector<Column> out;
    const auto n = static_cast<qint64>(buckets.size());
    if (width < 1 || n == 0)
        return out;
    out.resize(static_cast<size_t>(width));
    for (qint64 c = 0; c < width; ++c) {
        const qint64 first = c * n / width;
        // At least one bucket per column, even when the drawing is wider than the summary: with 4
        // buckets and 8 columns, column 5 has both edges at 2 and 3, and column 4 would otherwise
        // run from 2 to 2 and be empty.
        const qint64 last = std::max(first + 1, (c + 1) * n / width);
        Column col = buckets[static_cast<size_t>(first)];
        for (qint64 b = first + 1; b < last; ++b) {
            col.min = std::min(col.min, buckets[static_cast<size_t>(b)].min);
            col.max = std::max(col.max, buckets[static_cast<size_t>(b)].max);
        }
        out[static_cast<size_t>(c)] = col;
    }
    return out;
}

WaveformFileStamp WaveformPeaks::stamp(const QString& path, QString* why)
{
    // Opened as compute() opens it, header and all: a stamp that matches is of a loop that
    // would be drawn the same.
    SF_INFO info {};
    SoundFile::Error error;
    const SoundFile file = SoundFile::openLoop(path, info, &error);
    if (!file) {
        if (why)
            *why = refusal(path, error);
        return {};
    }
    return stampOf(file);
}

WaveformFileStamp WaveformPeaks::stamp(int fd)
{
    struct stat st { };
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    // Whole milliseconds are kept and the rest is cut off: 2 s and 345678901 ns give 2345 ms.
    // Stamps are compared for equality, so those held in the cache and those taken later must go
    // through this same rounding.
    const qint64 ns = static_cast<qint64>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return { static_cast<qint64>(st.st_size), QDateTime::fromMSecsSinceEpoch(ns / 1'000'000) };
}

WaveformPeaks::Result WaveformPeaks::compute(const QString& path, const std::atomic<bool>* cancel, int bucketCount)
{
    Result result;
    SF_INFO info {};
    SoundFile::Error why;
    SoundFile file = SoundFile::openLoop(path, info, &why);
    if (!file) {
        result.error = refusal(path, why);
        return result;
    }
    // Taken before the first sample is read: if the file's size or time changes during the read,
    // the stamp kept is the older one and the next request computes again.
    result.stamp = stampOf(file);
    SNDFILE* sound = file.get();
    auto summary = std::make_shared<WaveformSummary>();
    summary->frames = std::max<sf_count_t>(info.frames, 0);
    summary->sampleRate = info.samplerate;
    const qint64 frames = summary->frames;
    const int channels = std::max(info.channels, 1);
    // Never more buckets than frames, so each bucket gets at least one sample and none is stored
    // with the start values of lo and hi. An empty loop gets no buckets and skips the read loop,
    // which still counts as a success.
    const qint64 n = std::min<qint64>(std::max(bucketCount, 1), frames);
    summary->buckets.assign(static_cast<size_t>(n), WaveformSummary::Column {});

    std::vector<int> block(static_cast<size_t>(kBlockFrames) * static_cast<size_t>(channels));
    qint64 frame = 0; // the next frame to read
    qint64 bucket = 0;
    // Edges are computed from the whole count, not by adding up a fixed width, so rounding never
    // accumulates: 10 frames in 4 buckets end at 2, 5, 7 and 10.
    qint64 bucketEnd = n > 0 ? frames / n : 0; // (bucket + 1) * frames / n
    int lo = std::numeric_limits<int>::max();
    int hi = std::numeric_limits<int>::min();
    while (frame < frames) {
        // Relaxed order is enough, as the flag only says stop and no other data is passed along
        // with it.
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            result.cancelled = true;
            result.error = QStringLiteral("cancelled");
            return result;
        }
        const sf_count_t want = std::min<qint64>(kBlockFrames, frames - frame);
        const sf_count_t got = sf_readf_int(sound, block.data(), want);
        // A short read is fine, since the loop goes on from the frame reached. No frames at all
        // before the announced end is a failure here, unlike in computeAudio().
        if (got <= 0) {
            result.error = QStringLiteral("reading %1 failed at frame %2 of %3").arg(path).arg(frame).arg(frames);
            return result;
        }
        // Each bucket's stretch of this block in one tight loop, so the compiler vectorises it.
        const int* p = block.data();
        qint64 left = got;
        while (left > 0) {
            // Stops at the block's end or the bucket's end, whichever comes first. lo and hi live
            // outside the block loop, so a bucket spanning two blocks carries its extremes over.
            const qint64 take = std::min(left, bucketEnd - frame);
            const int* end = p + take * channels;
            for (const int* s = p; s < end; ++s) {
                lo = std::min(lo, *s);
                hi = std::max(hi, *s);
            }
            p = end;
            frame += take;
            left -= take;
            if (frame == bucketEnd) {
                summary->buckets[static_cast<size_t>(bucket)]
                    = { static_cast<float>(lo) * kIntScale, static_cast<float>(hi) * kIntScale };
                lo = std::numeric_limits<int>::max();
                hi = std::numeric_limits<int>::min();
                ++bucket;
                bucketEnd = bucket < n ? (bucket + 1) * frames / n : frames;
            }
        }
    }
    result.summary = std::move(summary);
    return result;
}

// Follows the same bucket walk as compute(), but on the average of the channels rather than the
// extremes over all of them: 0.5 on the left and -0.5 on the right count as 0.
WaveformPeaks::Result WaveformPeaks::computeAudio(const QString& path, const std::atomic<bool>* cancel, int bucketCount)
{
    Result result;
    AudioSource::Error why;
    std::optional<AudioSource> source = AudioSource::open(path, &why);
    QString started;
    // Evaluated left to right: decoding starts only once the source is open, convertible and of
    // known length, because the buckets are laid out from that length before any sample arrives.
    if (!source || !source->isConvertible(&why) || !source->frames() || !source->startDecoding(&started)) {
        result.error = why.text.isEmpty() ? started : why.text;
        if (result.error.isEmpty())
            result.error = QStringLiteral("%1 is no audio that can be read").arg(path);
        return result;
    }
    auto summary = std::make_shared<WaveformSummary>();
    summary->frames = std::max<qint64>(*source->frames(), 0);
    summary->sampleRate = source->sampleRate();
    const qint64 frames = summary->frames;
    const auto channels = static_cast<size_t>(std::max(source->channels(), 1));
    const qint64 n = std::min<qint64>(std::max(bucketCount, 1), frames);
    summary->buckets.assign(static_cast<size_t>(n), WaveformSummary::Column {});

    std::vector<float> block(static_cast<size_t>(kBlockFrames) * channels);
    std::vector<float> mono(static_cast<size_t>(kBlockFrames));
    const float scale = 1.0f / static_cast<float>(channels);
    qint64 frame = 0;
    qint64 bucket = 0;
    qint64 bucketEnd = n > 0 ? frames / n : 0;
    float lo = std::numeric_limits<float>::max();
    // lowest() rather than min(), which for float is the smallest positive value and would hide
    // the peak of a bucket that is wholly negative.
    float hi = std::numeric_limits<float>::lowest();
    while (frame < frames) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            result.cancelled = true;
            result.error = QStringLiteral("cancelled");
            return result;
        }
        const sf_count_t got = source->read(block.data(), std::min<qint64>(kBlockFrames, frames - frame));
        if (got <= 0) {
            // A decoder that ends a little early (an estimated length) leaves the last buckets
            // as silence rather than no overview at all; a read error is one.
            if (got < 0 || frame == 0) {
                result.error = got < 0 ? source->readError()
                                       : QStringLiteral("%1 ended at frame %2 of %3").arg(path).arg(frame).arg(frames);
                return result;
            }
            // The summary keeps the announced frame count, so the buckets already filled stay at
            // their places in time.
            break;
        }
        const auto count = static_cast<size_t>(got);
        if (channels == 1) {
            std::copy_n(block.data(), count, mono.data());
        } else {
            for (size_t i = 0; i < count; ++i) {
                float sum = 0.0f;
                for (size_t c = 0; c < channels; ++c)
                    sum += block[i * channels + c];
                mono[i] = sum * scale;
            }
        }
        const float* p = mono.data();
        qint64 left = got;
        while (left > 0) {
            const qint64 take = std::min(left, bucketEnd - frame);
            for (const float* s = p; s < p + take; ++s) {
                lo = std::min(lo, *s);
                hi = std::max(hi, *s);
            }
            p += take;
            frame += take;
            left -= take;
            if (frame == bucketEnd) {
                summary->buckets[static_cast<size_t>(bucket)] = { lo, hi };
                lo = std::numeric_limits<float>::max();
                hi = std::numeric_limits<float>::lowest();
                ++bucket;
                bucketEnd = bucket < n ? (bucket + 1) * frames / n : frames;
            }
        }
    }
    result.summary = std::move(summary);
    return result;
}

// Works on local copies because `s` could, as far as the compiler can tell, point at lo or hi,
// which would force a store for each sample.
void WaveformPeakRecorder::Extremes::take(const std::int32_t* s, size_t n)
{
    std::int32_t l = lo;
    std::int32_t h = hi;
    for (size_t i = 0; i < n; ++i) {
        l = std::min(l, s[i]);
        h = std::max(h, s[i]);
    }
    lo = l;
    hi = h;
}

// Merging an Extremes that has taken no sample changes nothing, since its lo is the largest value
// and its hi the smallest.
void WaveformPeakRecorder::Extremes::take(const Extremes& other)
{
    lo = std::min(lo, other.lo);
    hi = std::max(hi, other.hi);
}

WaveformPeakRecorder::WaveformPeakRecorder(qint64 expectedFrames, qint64 tolerance, int sampleRate, int buckets)
    : m_minFrames(std::max<qint64>(expectedFrames - tolerance, 0))
    , m_maxFrames(std::max<qint64>(expectedFrames + tolerance, 0))
    , m_sampleRate(sampleRate)
    , m_buckets(std::max(buckets, 1))
{
    const qint64 n = m_buckets;
    const qint64 spread = m_maxFrames - m_minFrames;
    // The windows of neighbouring edges are apart, and the last ends before the shortest count
    // allowed, only when a bucket is well over twice the spread: below that (a loop of a few
    // seconds) every sample is kept, which is little.
    m_keepAll = m_minFrames < (spread + 2) * n;
    if (m_keepAll) {
        m_raw.reserve(static_cast<size_t>(m_maxFrames));
        return;
    }
    m_windows.resize(static_cast<size_t>(n - 1));
    m_gaps.resize(static_cast<size_t>(n));
    size_t offset = 0;
    for (qint64 k = 1; k < n; ++k) {
        Window& w = m_windows[static_cast<size_t>(k - 1)];
        // Edge k lies at k * count / n, so the shortest and longest counts bound it. With 98 to
        // 102 frames and 4 buckets the windows are 24-25, 49-51 and 73-76, at offsets 0, 2 and 5,
        // and 9 samples are kept in all.
        w.first = k * m_minFrames / n;
        w.last = k * m_maxFrames / n;
        w.offset = offset;
        offset += static_cast<size_t>(w.last - w.first + 1);
    }
    m_raw.reserve(offset);
}

void WaveformPeakRecorder::add(const std::int32_t* samples, size_t count)
{
    if (m_keepAll) {
        // Samples past the longest count are dropped but still counted, so memory stays bounded
        // and finish() sees that the loop ran too long.
        const auto room = static_cast<size_t>(std::max<qint64>(m_maxFrames - m_frames, 0));
        m_raw.insert(m_raw.end(), samples, samples + std::min(count, room));
        m_frames += static_cast<qint64>(count);
        return;
    }
    // Splits the input wherever a gap or a window ends, so the caller may pass chunks of any size.
    // m_gaps[m_next] is the gap just before window m_next, and the last gap takes everything after
    // the last window.
    while (count > 0) {
        qint64 take = static_cast<qint64>(count);
        if (m_next < m_windows.size()) {
            const Window& w = m_windows[m_next];
            if (m_frames < w.first) {
                take = std::min(take, w.first - m_frames);
                m_gaps[m_next].take(samples, static_cast<size_t>(take));
            } else {
                take = std::min(take, w.last + 1 - m_frames);
                m_raw.insert(m_raw.end(), samples, samples + take);
                // Moves on only when the window's last frame has been taken; a window cut by the
                // end of a chunk is continued by the next call.
                if (m_frames + take == w.last + 1)
                    ++m_next;
            }
        } else {
            m_gaps.back().take(samples, static_cast<size_t>(take));
        }
        m_frames += take;
        samples += take;
        count -= static_cast<size_t>(take);
    }
}

std::shared_ptr<const WaveformSummary> WaveformPeakRecorder::finish() const
{
    const qint64 frames = m_frames;
    if (frames < m_minFrames || frames > m_maxFrames)
        return nullptr;
    auto summary = std::make_shared<WaveformSummary>();
    summary->frames = frames;
    summary->sampleRate = m_sampleRate;
    // The same buckets as compute(): bucket b covers [b * frames / n, (b + 1) * frames / n).
    const qint64 n = std::min<qint64>(m_buckets, frames);
    // When windows are in use the shortest count is at least twice m_buckets, so n equals
    // m_buckets here and the indexes match those laid out by the constructor.
    summary->buckets.resize(static_cast<size_t>(n));
    for (qint64 b = 0; b < n; ++b) {
        const qint64 start = b * frames / n;
        const qint64 end = (b + 1) * frames / n;
        Extremes x;
        if (m_keepAll) {
            x.take(m_raw.data() + start, static_cast<size_t>(end - start));
        } else {
            // The tail of the window this bucket starts in, the stretch between, and the head of
            // the window the next bucket starts in.
            if (b > 0) {
                const Window& w = m_windows[static_cast<size_t>(b - 1)];
                // With the windows above and 101 frames, bucket 1 covers 25 to 49: frame 25 from
                // the first window, 26 to 48 from the gap, and frame 49 from the second window.
                x.take(m_raw.data() + w.offset + (start - w.first), static_cast<size_t>(w.last + 1 - start));
            }
            x.take(m_gaps[static_cast<size_t>(b)]);
            if (b + 1 < n) {
                const Window& w = m_windows[static_cast<size_t>(b)];
                x.take(m_raw.data() + w.offset, static_cast<size_t>(end - w.first));
            }
        }
        summary->buckets[static_cast<size_t>(b)]
            = { static_cast<float>(x.lo) * kIntScale, static_cast<float>(x.hi) * kIntScale };
    }
    return summary;
}

WaveformPeakCache::WaveformPeakCache(QObject* parent)
    : QObject(parent)
{
    // One worker: a superseded computation stops at its next block, and two reads of the same
    // USB stick at once would only slow each other down.
    m_pool.setMaxThreadCount(1);
}

WaveformPeakCache::~WaveformPeakCache()
{
    // Cancelling first keeps the wait short: a running computation leaves at its next block
    // instead of reading the loop to its end.
    cancel();
    m_pool.waitForDone();
}

// The flag stops the worker, and the new generation voids an answer that was already queued when
// the flag was set. The worker holds its own reference to the flag, so letting go of it here is
// harmless.
void WaveformPeakCache::cancel()
{
    if (m_cancel)
        m_cancel->store(true);
    m_cancel.reset();
    ++m_generation;
    m_pending = false;
}

std::shared_ptr<const WaveformSummary> WaveformPeakCache::cached(const QString& path) const
{
    const auto it = m_entries.constFind(path);
    return it == m_entries.cend() ? nullptr : it->summary;
}

void WaveformPeakCache::seed(
    const QString& path, const WaveformFileStamp& stamp, std::shared_ptr<const WaveformSummary> summary)
{
    // A size of -1 means the file could not be asked, so there is nothing a later stamp could be
    // matched against.
    if (!summary || stamp.size < 0)
        return;
    m_entries.insert(path, Entry { stamp, std::move(summary) });
}

void WaveformPeakCache::request(const QString& path)
{
    cancel();
    // Must follow cancel(), which clears m_pending and raises the generation captured below.
    m_pending = true;
    const quint64 generation = m_generation;
    // A fresh flag for each request: the previous one stays true for the worker that may still be
    // looking at it.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    m_cancel = flag;
    const auto it = m_entries.constFind(path);
    // The stamp is copied so that the worker never touches m_entries, which belongs to the cache's
    // own thread.
    const std::optional<WaveformFileStamp> known
        = it == m_entries.cend() ? std::nullopt : std::optional<WaveformFileStamp>(it->stamp);
    QPointer<WaveformPeakCache> self(this);
    m_pool.start([self, generation, path, flag, known] {
        if (flag->load())
            return;
        if (known) {
            QString why;
            const WaveformFileStamp now = WaveformPeaks::stamp(path, &why);
            // A file that can't be opened falls through to compute(), which fails in turn and
            // supplies the reason to report.
            if (now.size >= 0 && now == *known) {
                WaveformPeaks::Result same;
                same.stamp = now;
                QMetaObject::invokeMethod(
                    self,
                    [self, generation, path, same] {
                        if (self)
                            self->answer(generation, path, same, true);
                    },
                    Qt::QueuedConnection);
                return;
            }
        }
        WaveformPeaks::Result result = WaveformPeaks::compute(path, flag.get());
        // Nothing is posted, because the cancel() that raised the flag has already cleared
        // m_pending.
        if (result.cancelled)
            return;
        // The cache outlives its worker (its destructor waits), so `self` is still there to
        // receive; the event is dropped if it goes before it runs.
        QMetaObject::invokeMethod(
            self,
            [self, generation, path, result] {
                if (self)
                    self->answer(generation, path, result, false);
            },
            Qt::QueuedConnection);
    });
}

void WaveformPeakCache::answer(quint64 generation, const QString& path, WaveformPeaks::Result result, bool fromCache)
{
    // Runs on the cache's thread, as cancel() is meant to, so no lock is needed. An answer from an
    // older generation must leave m_pending and m_cancel alone: they now belong to a newer
    // request.
    if (generation != m_generation)
        return;
    m_pending = false;
    m_cancel.reset();
    if (fromCache) {
        emit ready(path, m_entries.value(path).summary, true);
        return;
    }
    if (!result.summary) {
        // Forgets the earlier summary too, so cached() doesn't go on returning an overview of a
        // loop that can no longer be read.
        m_entries.remove(path);
        qCWarning(lcAudio) << "no overview of" << path << ":" << result.error;
        emit failed(path, result.error);
        return;
    }
    // Counted on delivery, so a computation that was superseded doesn't show up in computations().
    ++m_computations;
    m_entries.insert(path, Entry { result.stamp, result.summary });
    emit ready(path, result.summary, false);
}
