#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// A loop's overview for drawing: the lowest and highest sample in each of a fixed number of
// buckets over the whole file. It is read once, in blocks, and any width of drawing is derived
// from it without reading the file again, so a window resize costs nothing but arithmetic.
//
// Bucket b covers the frames [b * frames / n, (b + 1) * frames / n) of a loop of `frames`
// frames in n buckets; every frame falls in exactly one bucket. A loop shorter than the
// resolution gets one bucket per frame. Samples are on the -1 .. 1 scale (a 32-bit sample s
// is s / 2^31); a file of several channels takes the extremes over all of them.
struct WaveformSummary {
    struct Column {
        float min = 0.0f;
        float max = 0.0f;
    };

    qint64 frames = 0;
    int sampleRate = 0;
    std::vector<Column> buckets;

    double seconds() const { return sampleRate > 0 ? static_cast<double>(frames) / sampleRate : 0.0; }

    // `width` columns over the whole loop, column c drawn from the buckets
    // [c * n / width, (c + 1) * n / width). Where the loop has fewer buckets than columns, a
    // column shows the one bucket its left edge falls in. Empty for a width below 1 or an empty
    // loop.
    std::vector<Column> columns(int width) const;
};

// When a loop was last seen: a rescan whose file has the same size and modification time
// reuses what was computed, anything else computes again.
struct WaveformFileStamp {
    qint64 size = -1;
    QDateTime modified;
    bool operator==(const WaveformFileStamp& other) const = default;
};

namespace WaveformPeaks {

// Buckets of a summary: enough for every column of a wide screen, small enough to derive any
// width from in well under a millisecond.
inline constexpr int kBuckets = 4096;

struct Result {
    std::shared_ptr<const WaveformSummary> summary; // null on failure or cancel
    WaveformFileStamp stamp;
    bool cancelled = false;
    QString error; // why there is no summary, for the log and the view
};

// Reads the loop at `path` on the pedal's volume through SoundFile::openLoop: a plain
// single-link file only, never through a link, at most what a WAVE file can hold, in blocks of
// a few hundred kilobytes. `cancel`, when set, is looked at between blocks. Any thread.
Result compute(const QString& path, const std::atomic<bool>* cancel = nullptr, int buckets = kBuckets);

// The overview of any audio file the conversion reads (a file chosen for import, not a loop on
// the pedal): the mono mix, as the conversion mixes the channels, in the same buckets, at the
// file's own rate. Read in blocks through AudioSource; `cancel` is looked at between blocks. The
// stamp is left empty. Any thread.
Result computeAudio(const QString& path, const std::atomic<bool>* cancel = nullptr, int buckets = kBuckets);

// Only the stamp of the loop at `path`, opened the same safe way; a size of -1 when it cannot
// be opened.
WaveformFileStamp stamp(const QString& path, QString* why = nullptr);
// The stamp of a loop open on `fd` that the caller has just written and checked itself; a size
// of -1 when the descriptor cannot be asked.
WaveformFileStamp stamp(int fd);

} // namespace WaveformPeaks

// The summary compute() would read from a loop, built from its samples as they are written, so a
// loop just converted need not be read again for its overview. The buckets' edges depend on the
// exact frame count, which a resampler decides only at the end; around each place an edge can
// fall for a count within `tolerance` of `expectedFrames` the samples themselves are kept, between
// those places only their extremes. A count outside that range gives no summary (the file is
// then read as for any other loop). Memory: about kBuckets * (tolerance + 1) samples at most.
class WaveformPeakRecorder {
public:
    WaveformPeakRecorder(
        qint64 expectedFrames, qint64 tolerance, int sampleRate, int buckets = WaveformPeaks::kBuckets);

    // The next `count` mono samples of the loop, as written.
    void add(const std::int32_t* samples, size_t count);
    qint64 frames() const { return m_frames; }
    // The summary of everything added; null when the count missed the expectation.
    std::shared_ptr<const WaveformSummary> finish() const;

private:
    struct Extremes {
        std::int32_t lo = INT32_MAX;
        std::int32_t hi = INT32_MIN;
        void take(const std::int32_t* s, size_t n);
        void take(const Extremes& other);
    };
    struct Window {
        qint64 first = 0; // frames [first, last] are kept as they are
        qint64 last = -1;
        size_t offset = 0; // of `first` in m_raw
    };

    qint64 m_minFrames = 0;
    qint64 m_maxFrames = 0;
    int m_sampleRate = 0;
    int m_buckets = 0;
    bool m_keepAll = false; // a short loop: every sample kept
    std::vector<Window> m_windows; // [k - 1]: where the first frame of bucket k can fall
    std::vector<Extremes> m_gaps; // [k]: the frames of bucket k between its windows
    std::vector<std::int32_t> m_raw;
    qint64 m_frames = 0;
    size_t m_next = 0; // the window not yet passed
};

// The window's overviews, one per loop path (a bank's LOOPER.WAV), computed on a worker thread
// of its own and kept for the session.
//
// request() supersedes the request before it: that one's computation is told to stop at its
// next block and its answer is never delivered. A loop already summarised is checked on the
// worker by its stamp alone (no sample read) and answered from the cache; a loop whose size or
// modification time changed is computed again. Answers arrive on the thread that owns the
// cache, as `ready` or `failed`, at most one per request. Destroying the cache stops its work
// and waits for the worker to let go of the file.
class WaveformPeakCache : public QObject {
    Q_OBJECT
public:
    explicit WaveformPeakCache(QObject* parent = nullptr);
    ~WaveformPeakCache() override;

    void request(const QString& path);
    // Drops the pending request, if any (no bank selected any more).
    void cancel();

    // The summary held for `path`, whatever its file looks like now; null when none.
    std::shared_ptr<const WaveformSummary> cached(const QString& path) const;
    // Holds `summary` for `path` as if computed from its file, which is now as `stamp` says (a
    // loop just written, summarised as it was written): the next request() for it is answered
    // from the cache while the file keeps that size and time.
    void seed(const QString& path, const WaveformFileStamp& stamp, std::shared_ptr<const WaveformSummary> summary);
    // Summaries computed from the samples so far (answers from the cache not counted).
    int computations() const { return m_computations; }
    bool busy() const { return m_pending; }
    // Waits for the worker to be idle (tests and benches).
    void waitForIdle() { m_pool.waitForDone(); }

signals:
    // `fromCache`: the stamp matched and no sample was read.
    void ready(const QString& path, std::shared_ptr<const WaveformSummary> summary, bool fromCache);
    void failed(const QString& path, const QString& reason);

private:
    struct Entry {
        WaveformFileStamp stamp;
        std::shared_ptr<const WaveformSummary> summary;
    };
    void answer(quint64 generation, const QString& path, WaveformPeaks::Result result, bool fromCache);

    QThreadPool m_pool;
    QHash<QString, Entry> m_entries;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    quint64 m_generation = 0;
    bool m_pending = false;
    int m_computations = 0;
};
