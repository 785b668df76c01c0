#include "WaveformPeaks.h"

#include "formats/SoundFile.h"
#include "platform/Logging.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <limits>
#include <optional>
#include <sndfile.h>

namespace {

// Frames per block read: 256 KiB of the pedal's samples, small enough to notice a cancel at once.
constexpr sf_count_t kBlockFrames = 65536;
constexpr float kIntScale = 1.0f / 2147483648.0f;

// The stamp of what was opened, read from its descriptor: the file measured is the file stamped.
WaveformFileStamp stampOf(const SoundFile& file)
{
    return { file.size(), QDateTime::fromMSecsSinceEpoch(file.modifiedNs() / 1'000'000) };
}

QString refusal(const QString& path, const SoundFile::Error& why)
{
    return why.code == SoundFile::Failure::Missing ? QStringLiteral("%1 does not exist").arg(path) : why.text;
}

} // namespace

std::vector<WaveformSummary::Column> WaveformSummary::columns(int width) const
{
    std::vector<Column> out;
    const auto n = static_cast<qint64>(buckets.size());
    if (width < 1 || n == 0)
        return out;
    out.resize(static_cast<size_t>(width));
    for (qint64 c = 0; c < width; ++c) {
        const qint64 first = c * n / width;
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
    result.stamp = stampOf(file);
    SNDFILE* sound = file.get();
    auto summary = std::make_shared<WaveformSummary>();
    summary->frames = std::max<sf_count_t>(info.frames, 0);
    summary->sampleRate = info.samplerate;
    const qint64 frames = summary->frames;
    const int channels = std::max(info.channels, 1);
    const qint64 n = std::min<qint64>(std::max(bucketCount, 1), frames);
    summary->buckets.assign(static_cast<size_t>(n), WaveformSummary::Column {});

    std::vector<int> block(static_cast<size_t>(kBlockFrames) * static_cast<size_t>(channels));
    qint64 frame = 0; // the next frame to read
    qint64 bucket = 0;
    qint64 bucketEnd = n > 0 ? frames / n : 0; // (bucket + 1) * frames / n
    int lo = std::numeric_limits<int>::max();
    int hi = std::numeric_limits<int>::min();
    while (frame < frames) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            result.cancelled = true;
            result.error = QStringLiteral("cancelled");
            return result;
        }
        const sf_count_t want = std::min<qint64>(kBlockFrames, frames - frame);
        const sf_count_t got = sf_readf_int(sound, block.data(), want);
        if (got <= 0) {
            result.error = QStringLiteral("reading %1 failed at frame %2 of %3").arg(path).arg(frame).arg(frames);
            return result;
        }
        // Each bucket's stretch of this block in one tight loop, so the compiler vectorises it.
        const int* p = block.data();
        qint64 left = got;
        while (left > 0) {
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

WaveformPeakCache::WaveformPeakCache(QObject* parent)
    : QObject(parent)
{
    // One worker: a superseded computation stops at its next block, and two reads of the same
    // USB stick at once would only slow each other down.
    m_pool.setMaxThreadCount(1);
}

WaveformPeakCache::~WaveformPeakCache()
{
    cancel();
    m_pool.waitForDone();
}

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

void WaveformPeakCache::request(const QString& path)
{
    cancel();
    m_pending = true;
    const quint64 generation = m_generation;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    m_cancel = flag;
    const auto it = m_entries.constFind(path);
    const std::optional<WaveformFileStamp> known
        = it == m_entries.cend() ? std::nullopt : std::optional<WaveformFileStamp>(it->stamp);
    QPointer<WaveformPeakCache> self(this);
    m_pool.start([self, generation, path, flag, known] {
        if (flag->load())
            return;
        if (known) {
            QString why;
            const WaveformFileStamp now = WaveformPeaks::stamp(path, &why);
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
    if (generation != m_generation)
        return;
    m_pending = false;
    m_cancel.reset();
    if (fromCache) {
        emit ready(path, m_entries.value(path).summary, true);
        return;
    }
    if (!result.summary) {
        m_entries.remove(path);
        qCWarning(lcAudio) << "no overview of" << path << ":" << result.error;
        emit failed(path, result.error);
        return;
    }
    ++m_computations;
    m_entries.insert(path, Entry { result.stamp, result.summary });
    emit ready(path, result.summary, false);
}
