#include "PcmDecoder.h"

#include "formats/SoundFile.h"
#include "platform/Logging.h"
#include "platform/VolumeFile.h"

#include <QMetaObject>
#include <QObject>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sndfile.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The decoder keeps up to this much ahead of the sink, so that a slow USB read is not heard.
constexpr double kReadAheadSeconds = 1.0;
constexpr sf_count_t kChunkFrames = 8192;
// A stuck read on a vanished device is not waited for longer than this when the output goes.
constexpr auto kDecoderJoinWait = std::chrono::milliseconds(200);

} // namespace

// State shared by the main thread and the decoder thread, guarded by `mutex`. The decoder
// thread holds a reference too, so it may outlive the PcmDecoder when a read hangs.
struct PcmDecoder::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;

    // Set by the main thread.
    QString path;
    int firstReadMs = 0;
    bool abort = false;
    // Where events go; cleared under the mutex before the receiver may go away.
    QObject* receiver = nullptr;
    Events events;
    quint64 seekGeneration = 0;
    double seekSeconds = 0.0;
    bool loop = false;
    // Bumped when turning Repeat off cut a next pass out of the ring: a read in flight is stale.
    quint64 cuts = 0;
    // The next frame of the file to read; the file's end means a wrap (Repeat) or the end.
    qint64 readFrame = 0;
    // Samples ever pushed and popped, and where in that count each pass began that is still in
    // the ring (not yet taken past), so a pass can be cut off again.
    quint64 pushedTotal = 0;
    quint64 poppedTotal = 0;
    std::deque<quint64> wraps;

    // Set by the decoder thread.
    bool eof = false;
    bool failed = false;
    QString failure;
    bool exited = false;
    int channels = 0;
    int sampleRate = 0;
    qint64 frames = 0;

    // Decoded samples, interleaved: `count` samples from `head`.
    std::vector<float> ring;
    size_t head = 0;
    size_t count = 0;

    size_t freeFrames() const { return channels ? (ring.size() - count) / static_cast<size_t>(channels) : 0; }
    void clearRing()
    {
        head = 0;
        count = 0;
        poppedTotal = pushedTotal;
        wraps.clear();
    }
    void push(const float* samples, size_t n)
    {
        size_t tail = (head + count) % ring.size();
        for (size_t i = 0; i < n; ++i) {
            ring[tail] = samples[i];
            tail = tail + 1 == ring.size() ? 0 : tail + 1;
        }
        count += n;
        pushedTotal += n;
    }
    size_t pop(float* out, size_t n)
    {
        n = std::min(n, count);
        for (size_t i = 0; i < n; ++i) {
            out[i] = ring[head];
            head = head + 1 == ring.size() ? 0 : head + 1;
        }
        count -= n;
        poppedTotal += n;
        // A pass whose first sample has been taken can no longer be cut.
        while (!wraps.empty() && wraps.front() < poppedTotal)
            wraps.pop_front();
        return n;
    }

    // Hands `fn` to the receiver's thread, if it still listens. Call with the mutex held.
    template <typename Fn> void post(Fn&& fn)
    {
        if (receiver)
            QMetaObject::invokeMethod(receiver, std::forward<Fn>(fn), Qt::QueuedConnection);
    }

    // Takes its own reference: the thread may outlive the decoder.
    static void run(std::shared_ptr<State> self); // NOLINT(performance-unnecessary-value-param)
};

void PcmDecoder::State::run(std::shared_ptr<State> self) // NOLINT(performance-unnecessary-value-param)
{
    State& d = *self;
    std::unique_lock lock(d.mutex);
    const QString path = d.path;
    const int firstReadMs = d.firstReadMs;
    lock.unlock();

    SF_INFO info {};
    SoundFile::Error why;
    SoundFile sound = SoundFile::openLoop(path, info, &why);
    SNDFILE* file = sound.get();

    lock.lock();
    if (!file || info.channels <= 0 || info.samplerate <= 0) {
        d.failed = true;
        d.failure = QStringLiteral("cannot open %1: %2")
                        .arg(VolumeFile::shown(d.path), file ? QStringLiteral("no audio") : why.text);
        d.post([failed = d.events.failed, reason = d.failure] { failed(reason); });
        d.exited = true;
        d.wake.notify_all();
        return;
    }
    d.channels = info.channels;
    d.sampleRate = info.samplerate;
    d.frames = info.frames;
    // The first read fills the sink's whole start-up buffer, so the first hand-over starts the sound.
    const auto firstChunkFrames = std::max(
        static_cast<size_t>(std::ceil(info.samplerate * (firstReadMs / 1000.0))), static_cast<size_t>(kChunkFrames));
    const auto ringFrames
        = std::max(static_cast<size_t>(std::ceil(kReadAheadSeconds * info.samplerate)), 2 * firstChunkFrames);
    d.ring.assign(ringFrames * static_cast<size_t>(info.channels), 0.0f);

    std::vector<float> chunk(firstChunkFrames * static_cast<size_t>(info.channels));
    d.readFrame = 0;
    sf_count_t seekedTo = 0;
    // Starts behind the main thread's count, so that a seek asked for before the file was
    // open is carried out too.
    quint64 generation = 0;
    // The main thread hears of the file, and of a finished seek, once samples are there to play.
    bool announceOpen = true;
    bool announceSeek = false;

    while (!d.abort) {
        if (d.seekGeneration != generation) {
            generation = d.seekGeneration;
            const auto target = std::clamp<sf_count_t>(std::llround(d.seekSeconds * d.sampleRate), 0, d.frames);
            lock.unlock();
            const sf_count_t at = sf_seek(file, target, SEEK_SET);
            lock.lock();
            if (generation != d.seekGeneration)
                continue;
            d.clearRing();
            if (at < 0) {
                d.failed = true;
                d.failure = QStringLiteral("cannot seek in %1: %2")
                                .arg(VolumeFile::shown(d.path), QString::fromUtf8(sf_strerror(file)));
            } else {
                d.readFrame = at;
                seekedTo = at;
                d.eof = at >= d.frames && !d.loop;
            }
            announceSeek = true;
        }

        if (!d.eof && !d.failed && d.readFrame >= d.frames) {
            if (!d.loop || d.frames <= 0) {
                d.eof = true;
            } else {
                // The seam: the next sample pushed is the file's first, right behind its last.
                d.wraps.push_back(d.pushedTotal);
                d.readFrame = 0;
                lock.unlock();
                const sf_count_t at = sf_seek(file, 0, SEEK_SET);
                lock.lock();
                if (d.abort)
                    break;
                if (generation != d.seekGeneration)
                    continue;
                if (at < 0) {
                    d.failed = true;
                    d.failure = QStringLiteral("cannot seek in %1: %2")
                                    .arg(VolumeFile::shown(d.path), QString::fromUtf8(sf_strerror(file)));
                }
                continue;
            }
        }

        const bool canRead = !d.eof && !d.failed;
        const size_t want = std::min<size_t>(announceOpen ? firstChunkFrames : kChunkFrames, d.freeFrames());
        if (canRead && want > 0) {
            const quint64 cuts = d.cuts;
            lock.unlock();
            const sf_count_t got = sf_readf_float(file, chunk.data(), static_cast<sf_count_t>(want));
            lock.lock();
            if (d.abort)
                break;
            if (generation != d.seekGeneration || cuts != d.cuts)
                continue; // read for a position that is no longer wanted
            if (got > 0) {
                d.push(chunk.data(), static_cast<size_t>(got) * static_cast<size_t>(d.channels));
                d.readFrame += got;
            }
            if (got < static_cast<sf_count_t>(want)) {
                if (d.readFrame >= d.frames) {
                    // The end: a wrap or eof, at the top of the next round.
                } else {
                    // The file was there when opened: a short read now means it has gone or
                    // shrunk under us (the pedal unplugged, the volume unmounted).
                    d.failed = true;
                    const char* why = sf_error(file) ? sf_strerror(file) : "the file ended early";
                    d.failure = QStringLiteral("reading %1 failed at frame %2 of %3: %4")
                                    .arg(VolumeFile::shown(d.path))
                                    .arg(d.readFrame)
                                    .arg(d.frames)
                                    .arg(QString::fromUtf8(why));
                }
            }
        }

        if (announceOpen) {
            announceOpen = false;
            d.post([opened = d.events.opened, frames = d.frames, rate = d.sampleRate, channels = d.channels] {
                opened(frames, rate, channels);
            });
        }
        if (announceSeek) {
            announceSeek = false;
            d.post([seekDone = d.events.seekDone, generation, frame = seekedTo] { seekDone(generation, frame); });
        }
        if (canRead && want > 0)
            continue;
        if (!d.eof && !d.failed && d.readFrame >= d.frames)
            continue; // a wrap or the end to decide
        d.wake.wait(lock, [&] {
            return d.abort || d.seekGeneration != generation || (!d.eof && !d.failed && d.freeFrames() >= kChunkFrames);
        });
    }

    lock.unlock();
    sound.close();
    lock.lock();
    d.exited = true;
    d.wake.notify_all();
}

PcmDecoder::PcmDecoder(const QString& path, int firstReadMs, QObject* receiver, Events events)
    : m_state(std::make_shared<State>())
{
    m_state->path = path;
    m_state->firstReadMs = firstReadMs;
    m_state->receiver = receiver;
    m_state->events = std::move(events);
    m_state->thread = std::thread(&State::run, m_state);
}

PcmDecoder::~PcmDecoder()
{
    std::shared_ptr<State> state = std::move(m_state);
    std::unique_lock lock(state->mutex);
    state->abort = true;
    state->receiver = nullptr;
    state->wake.notify_all();
    const bool exited = state->wake.wait_for(lock, kDecoderJoinWait, [&] { return state->exited; });
    lock.unlock();
    if (exited) {
        state->thread.join();
    } else {
        qCWarning(lcAudio) << "decoder of" << state->path << "is stuck in a read; leaving it behind";
        state->thread.detach();
    }
}

quint64 PcmDecoder::seek(double seconds)
{
    std::lock_guard lock(m_state->mutex);
    m_state->seekSeconds = seconds;
    m_state->clearRing();
    m_state->eof = false;
    m_state->wake.notify_all();
    return ++m_state->seekGeneration;
}

void PcmDecoder::setLooping(bool on)
{
    std::lock_guard lock(m_state->mutex);
    State& d = *m_state;
    if (d.loop == on)
        return;
    d.loop = on;
    if (on) {
        // Already at the end: the thread goes on with the next pass.
        if (d.eof && !d.failed && d.frames > 0) {
            d.eof = false;
            d.readFrame = d.frames;
        }
    } else if (!d.wraps.empty()) {
        // Cut the ring back to the end of the current pass.
        const quint64 cut = d.wraps.front();
        d.count = static_cast<size_t>(cut - d.poppedTotal);
        d.pushedTotal = cut;
        d.wraps.clear();
        d.readFrame = d.frames;
        d.eof = true;
        ++d.cuts;
    }
    d.wake.notify_all();
}

PcmDecoder::Taken PcmDecoder::take(float* out, size_t samples)
{
    Taken taken;
    std::lock_guard lock(m_state->mutex);
    taken.samples = m_state->pop(out, samples);
    if (taken.samples > 0)
        m_state->wake.notify_all();
    taken.drained = m_state->count == 0 && (m_state->eof || m_state->failed);
    taken.failed = m_state->failed;
    taken.failure = m_state->failure;
    return taken;
}
