#include "PcmAudioOutput.h"

#include "QtPcmSink.h"
#include "formats/SoundFile.h"
#include "platform/Logging.h"
#ifdef BRUMO_HAVE_PULSE
#include "PulsePcmSink.h"
#endif

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <sndfile.h>
#include <thread>
#include <utility>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The decoder keeps up to this much ahead of the sink, so that a slow USB read is not heard.
constexpr double kReadAheadSeconds = 1.0;
constexpr sf_count_t kChunkFrames = 8192;
// A stuck read on a vanished device is not waited for longer than this when the output goes.
constexpr auto kDecoderJoinWait = std::chrono::milliseconds(200);

} // namespace

// State shared by the main thread and the decoder thread, guarded by `mutex`. The decoder
// thread holds a reference too, so it may outlive the output when a read hangs.
struct PcmAudioOutput::Decoder {
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;

    // Set by the main thread.
    QString path;
    bool abort = false;
    quint64 serial = 0;
    // Where decoder events go; cleared under the mutex before the output goes away.
    PcmAudioOutput* receiver = nullptr;
    quint64 seekGeneration = 0;
    double seekSeconds = 0.0;

    // Set by the decoder thread.
    bool opened = false;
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
    }
    void push(const float* samples, size_t n)
    {
        size_t tail = (head + count) % ring.size();
        for (size_t i = 0; i < n; ++i) {
            ring[tail] = samples[i];
            tail = tail + 1 == ring.size() ? 0 : tail + 1;
        }
        count += n;
    }
    size_t pop(float* out, size_t n)
    {
        n = std::min(n, count);
        for (size_t i = 0; i < n; ++i) {
            out[i] = ring[head];
            head = head + 1 == ring.size() ? 0 : head + 1;
        }
        count -= n;
        return n;
    }

    // Hands `fn` to the main thread, if the output still listens. Call with the mutex held.
    template <typename Fn> void post(Fn&& fn)
    {
        if (receiver)
            QMetaObject::invokeMethod(receiver, std::forward<Fn>(fn), Qt::QueuedConnection);
    }

    // Takes its own reference: the thread may outlive the output.
    static void run(std::shared_ptr<Decoder> self); // NOLINT(performance-unnecessary-value-param)
};

void PcmAudioOutput::Decoder::run(std::shared_ptr<Decoder> self) // NOLINT(performance-unnecessary-value-param)
{
    Decoder& d = *self;
    std::unique_lock lock(d.mutex);
    const QString path = d.path;
    const quint64 serial = d.serial;
    lock.unlock();

    SF_INFO info {};
    SoundFile::Error why;
    SoundFile sound = SoundFile::openRead(path, info, &why);
    SNDFILE* file = sound.get();

    lock.lock();
    if (!file || info.channels <= 0 || info.samplerate <= 0) {
        d.failed = true;
        d.failure = QStringLiteral("cannot open %1: %2").arg(d.path, file ? QStringLiteral("no audio") : why.text);
        d.post([receiver = d.receiver, serial, reason = d.failure] { receiver->decoderFailed(serial, reason); });
        d.exited = true;
        d.wake.notify_all();
        return;
    }
    d.channels = info.channels;
    d.sampleRate = info.samplerate;
    d.frames = info.frames;
    // The first read fills the sink's whole start-up buffer, so the first hand-over starts the sound.
    const auto firstChunkFrames = std::max(
        static_cast<size_t>(std::ceil(info.samplerate * (kSinkBufferMs / 1000.0))), static_cast<size_t>(kChunkFrames));
    const auto ringFrames
        = std::max(static_cast<size_t>(std::ceil(kReadAheadSeconds * info.samplerate)), 2 * firstChunkFrames);
    d.ring.assign(ringFrames * static_cast<size_t>(info.channels), 0.0f);

    std::vector<float> chunk(firstChunkFrames * static_cast<size_t>(info.channels));
    sf_count_t readFrame = 0;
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
                d.failure = QStringLiteral("cannot seek in %1: %2").arg(d.path, QString::fromUtf8(sf_strerror(file)));
            } else {
                readFrame = at;
                seekedTo = at;
                d.eof = at >= d.frames;
            }
            announceSeek = true;
        }

        const bool canRead = !d.eof && !d.failed;
        const size_t want = std::min<size_t>(announceOpen ? firstChunkFrames : kChunkFrames, d.freeFrames());
        if (canRead && want > 0) {
            lock.unlock();
            const sf_count_t got = sf_readf_float(file, chunk.data(), static_cast<sf_count_t>(want));
            lock.lock();
            if (d.abort)
                break;
            if (generation != d.seekGeneration)
                continue; // read for a position that is no longer wanted
            if (got > 0) {
                d.push(chunk.data(), static_cast<size_t>(got) * static_cast<size_t>(d.channels));
                readFrame += got;
            }
            if (got < static_cast<sf_count_t>(want)) {
                if (readFrame >= d.frames) {
                    d.eof = true;
                } else {
                    // The file was there when opened: a short read now means it has gone or
                    // shrunk under us (the pedal unplugged, the volume unmounted).
                    d.failed = true;
                    const char* why = sf_error(file) ? sf_strerror(file) : "the file ended early";
                    d.failure = QStringLiteral("reading %1 failed at frame %2 of %3: %4")
                                    .arg(d.path)
                                    .arg(readFrame)
                                    .arg(d.frames)
                                    .arg(QString::fromUtf8(why));
                }
            }
        }

        if (announceOpen) {
            announceOpen = false;
            d.opened = true;
            d.post([receiver = d.receiver, serial, frames = d.frames, rate = d.sampleRate, channels = d.channels] {
                receiver->opened(serial, frames, rate, channels);
            });
        }
        if (announceSeek) {
            announceSeek = false;
            d.post([receiver = d.receiver, serial, generation, frame = seekedTo] {
                receiver->seekDone(serial, generation, frame);
            });
        }
        if (canRead && want > 0)
            continue;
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

PcmAudioOutput::PcmAudioOutput(QObject* parent)
    : PcmAudioOutput(systemSinks(), parent)
{
}

PcmAudioOutput::PcmAudioOutput(PcmSinkFactory sinks, QObject* parent)
    : AudioOutput(parent)
    , m_sinks(std::move(sinks))
{
    m_feedTimer.setTimerType(Qt::PreciseTimer);
    m_feedTimer.setInterval(kFeedIntervalMs);
    connect(&m_feedTimer, &QTimer::timeout, this, &PcmAudioOutput::feed);
    m_periodicTimer.setTimerType(Qt::PreciseTimer);
    m_periodicTimer.setSingleShot(true);
    connect(&m_periodicTimer, &QTimer::timeout, this, &PcmAudioOutput::periodicTick);
}

PcmAudioOutput::~PcmAudioOutput()
{
    unload();
}

bool PcmAudioOutput::outputDeviceAvailable()
{
#ifdef BRUMO_HAVE_PULSE
    if (PulsePcmSink::available())
        return true;
#endif
    return QtPcmSink::available();
}

PcmSinkFactory PcmAudioOutput::systemSinks()
{
#ifdef BRUMO_HAVE_PULSE
    QString why;
    if (std::shared_ptr<PulseConnection> connection = PulsePcmSink::connect(&why))
        return PulsePcmSink::factory(std::move(connection));
    qCDebug(lcAudio) << why << "- playing through Qt Multimedia";
#endif
    return QtPcmSink::factory();
}

QString PcmAudioOutput::soundServerLibrary()
{
#ifdef BRUMO_HAVE_PULSE
    return QStringLiteral("libpulse %1").arg(PulsePcmSink::libraryVersion());
#else
    return {};
#endif
}

AudioOutputFactory PcmAudioOutput::factory()
{
    if (!outputDeviceAvailable())
        qCWarning(lcAudio) << "no audio output device; loops will not be heard";
    return
        [sinks = systemSinks()]() -> std::unique_ptr<AudioOutput> { return std::make_unique<PcmAudioOutput>(sinks); };
}

void PcmAudioOutput::load(const QUrl& fileUrl)
{
    unload();
    m_hasItem = true;
    m_startFrame = 0;

    if (!fileUrl.isLocalFile()) {
        // Reported after load() returns, once the caller has connected its observers.
        const QString reason = QStringLiteral("not a local file: %1").arg(fileUrl.toString());
        const quint64 serial = ++m_decoderSerial;
        QMetaObject::invokeMethod(
            this, [this, serial, reason] { decoderFailed(serial, reason); }, Qt::QueuedConnection);
        return;
    }

    m_decoder = std::make_shared<Decoder>();
    m_decoder->path = fileUrl.toLocalFile();
    m_decoder->serial = ++m_decoderSerial;
    m_decoder->receiver = this;
    m_decoder->thread = std::thread(&Decoder::run, m_decoder);
}

void PcmAudioOutput::releaseDecoder()
{
    if (!m_decoder)
        return;
    std::shared_ptr<Decoder> decoder = std::move(m_decoder);
    std::unique_lock lock(decoder->mutex);
    decoder->abort = true;
    decoder->receiver = nullptr;
    decoder->wake.notify_all();
    const bool exited = decoder->wake.wait_for(lock, kDecoderJoinWait, [&] { return decoder->exited; });
    lock.unlock();
    if (exited) {
        decoder->thread.join();
    } else {
        qCWarning(lcAudio) << "decoder of" << decoder->path << "is stuck in a read; leaving it behind";
        decoder->thread.detach();
    }
}

void PcmAudioOutput::unload()
{
    ++m_decoderSerial; // events of the old item are ignored from now on
    releaseDecoder();
    m_feedTimer.stop();
    m_periodicTimer.stop();
    stopSink();
    m_hasItem = false;
    m_opened = false;
    m_failed = false;
    m_failure.clear();
    m_rate = 0.0;
    m_totalFrames = 0;
    m_sampleRate = 0;
    m_channels = 0;
    m_startFrame = 0;
    m_handedFrames = 0;
    if (auto seek = std::exchange(m_seek, std::nullopt); seek && seek->done)
        seek->done(false);
}

void PcmAudioOutput::opened(quint64 serial, qint64 frames, int sampleRate, int channels)
{
    if (serial != m_decoderSerial)
        return;
    m_opened = true;
    m_totalFrames = frames;
    m_sampleRate = sampleRate;
    m_channels = channels;
    qCDebug(lcAudio) << "opened" << frames << "frames at" << sampleRate << "Hz," << channels << "channel(s)";
    emit loadedTimeRangesChanged(duration());
    if (m_rate != 0.0 && !m_seek)
        startSink();
}

void PcmAudioOutput::decoderFailed(quint64 serial, const QString& reason)
{
    if (serial != m_decoderSerial)
        return;
    failItem(reason);
}

void PcmAudioOutput::failItem(const QString& reason)
{
    stopFailed(reason, true);
}

void PcmAudioOutput::sinkLost(const QString& reason)
{
    stopFailed(reason, false);
}

void PcmAudioOutput::stopFailed(const QString& reason, bool fileBroken)
{
    qCWarning(lcAudio) << reason;
    m_startFrame = positionFrames();
    m_handedFrames = 0;
    m_feedTimer.stop();
    m_periodicTimer.stop();
    stopSink();
    if (fileBroken) {
        m_failed = true;
        m_failure = reason;
    } else if (m_decoder) {
        // The file is still good, but the decoder read ahead of what was heard: it goes back to
        // where the sound stopped, and the next play() opens a new stream there (and a new
        // connection, once the sound server is back).
        std::lock_guard lock(m_decoder->mutex);
        m_decoder->seekSeconds = static_cast<double>(m_startFrame) / m_sampleRate;
        m_decoder->clearRing();
        m_decoder->eof = false;
        m_seek = PendingSeek { ++m_decoder->seekGeneration, nullptr };
        m_decoder->wake.notify_all();
    }
    const bool wasPlaying = m_rate != 0.0;
    m_rate = 0.0;
    QPointer<PcmAudioOutput> self(this);
    if (wasPlaying)
        emit rateChanged(0.0);
    if (self)
        emit itemFailed(reason);
}

void PcmAudioOutput::play()
{
    if (!m_hasItem || m_rate != 0.0)
        return;
    m_rate = 1.0;
    emit rateChanged(m_rate);
    if (m_failed) {
        failItem(m_failure);
        return;
    }
    if (!m_opened || m_seek)
        return; // starts once the file is open or the seek is done
    if (m_sink && m_sink->suspended()) {
        m_sink->resume();
        m_feedTimer.start();
        armPeriodic();
    } else {
        startSink();
    }
}

void PcmAudioOutput::pause()
{
    if (m_rate == 0.0)
        return;
    m_rate = 0.0;
    m_feedTimer.stop();
    m_periodicTimer.stop();
    if (m_sink)
        m_sink->suspend();
    emit rateChanged(m_rate);
}

void PcmAudioOutput::seek(double seconds, std::function<void(bool finished)> done)
{
    if (auto earlier = std::exchange(m_seek, std::nullopt); earlier && earlier->done)
        QMetaObject::invokeMethod(
            this, [done = std::move(earlier->done)] { done(false); }, Qt::QueuedConnection);

    if (!m_decoder || m_failed) {
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { done(false); }, Qt::QueuedConnection);
        return;
    }
    // What is queued in the sink belongs to the old position.
    m_feedTimer.stop();
    m_periodicTimer.stop();
    stopSink();
    if (m_opened)
        m_startFrame = std::clamp<qint64>(std::llround(seconds * m_sampleRate), 0, m_totalFrames);
    m_handedFrames = 0;

    std::lock_guard lock(m_decoder->mutex);
    m_decoder->seekSeconds = std::isfinite(seconds) ? seconds : 0.0;
    m_decoder->clearRing();
    m_decoder->eof = false;
    m_seek = PendingSeek { ++m_decoder->seekGeneration, std::move(done) };
    m_decoder->wake.notify_all();
}

void PcmAudioOutput::seekDone(quint64 serial, quint64 generation, qint64 frame)
{
    if (serial != m_decoderSerial || !m_seek || m_seek->generation != generation)
        return;
    m_startFrame = frame;
    m_handedFrames = 0;
    auto done = std::move(m_seek->done);
    m_seek.reset();
    QPointer<PcmAudioOutput> self(this);
    if (done)
        done(true);
    if (self && m_rate != 0.0 && !m_sink && !m_failed)
        startSink();
}

void PcmAudioOutput::setVolume(float volume)
{
    m_volume = volume;
    if (m_sink)
        m_sink->setVolume(std::clamp(volume / kFullVolume, 0.0f, 1.0f));
}

void PcmAudioOutput::startSink()
{
    stopSink();
    std::unique_ptr<PcmSink> sink = m_sinks ? m_sinks() : nullptr;
    if (!sink) {
        failItem(QStringLiteral("no audio output device"));
        return;
    }
    sink->setVolume(std::clamp(m_volume / kFullVolume, 0.0f, 1.0f));
    QString why;
    if (!sink->start(m_sampleRate, m_channels, kSinkBufferMs, &why)) {
        sink.release()->deleteLater();
        failItem(why);
        return;
    }
    m_sink = std::move(sink);
    connect(m_sink.get(), &PcmSink::failed, this, &PcmAudioOutput::sinkLost);
    m_handedFrames = 0;
    m_paddingBytesLeft = m_sink->bufferBytes();
    m_drainTicks = 0;
    m_awaitingFirstBuffer = true;
    feed();
    if (m_sink) {
        m_feedTimer.start();
        armPeriodic();
    }
}

void PcmAudioOutput::stopSink()
{
    if (!m_sink)
        return;
    std::unique_ptr<PcmSink> sink = std::move(m_sink);
    sink->disconnect(this);
    sink->stop();
    // Sinks may run the event loop as they go; not from inside our own calls.
    sink.release()->deleteLater();
}

void PcmAudioOutput::feed()
{
    if (!m_sink || !m_decoder)
        return;
    playedFrames(); // keeps the position for when the audio server goes away
    const qint64 bytesPerFrame = static_cast<qint64>(m_channels) * static_cast<qint64>(sizeof(float));
    const qint64 freeFrames = m_sink->bytesFree() / bytesPerFrame;

    bool drained = false;
    bool failed = false;
    QString failure;
    size_t got = 0;
    {
        std::lock_guard lock(m_decoder->mutex);
        const size_t wanted = static_cast<size_t>(freeFrames) * static_cast<size_t>(m_channels);
        if (m_scratch.size() < wanted)
            m_scratch.resize(wanted);
        got = m_decoder->pop(m_scratch.data(), wanted);
        if (got > 0)
            m_decoder->wake.notify_all();
        drained = m_decoder->count == 0 && (m_decoder->eof || m_decoder->failed);
        failed = m_decoder->failed;
        failure = m_decoder->failure;
    }

    if (got > 0) {
        const auto bytes = static_cast<qint64>(got) * static_cast<qint64>(sizeof(float));
        const qint64 written = m_sink->write(reinterpret_cast<const char*>(m_scratch.data()), bytes);
        m_handedFrames += std::max<qint64>(written, 0) / bytesPerFrame;
        if (written < bytes)
            qCWarning(lcAudio) << "audio sink took" << written << "of" << bytes << "bytes";
        if (m_awaitingFirstBuffer && written > 0) {
            m_awaitingFirstBuffer = false;
            emit firstBufferHandedOver();
            if (!m_sink)
                return;
        }
    }
    if (!drained)
        return;

    // Everything read has gone to the sink. Silence behind it makes the server start a stream
    // shorter than its start-up buffer and play out the last samples.
    const qint64 free = m_sink->bytesFree();
    const qint64 room = free - free % bytesPerFrame;
    if (m_paddingBytesLeft > 0 && room > 0) {
        const qint64 bytes = std::min<qint64>(m_paddingBytesLeft, room);
        const QByteArray silence(bytes, '\0');
        const qint64 written = m_sink->write(silence.constData(), bytes);
        m_paddingBytesLeft -= std::max<qint64>(written, 0);
    }

    const qint64 endFrame = m_startFrame + m_handedFrames;
    const bool heard = positionFrames() >= endFrame;
    // If the server's clock never gets there (a stalled sink), give up waiting well after.
    const bool overdue = ++m_drainTicks * kFeedIntervalMs > 2 * kSinkBufferMs + 2000;
    if (!heard && !overdue)
        return;
    if (!heard)
        qCWarning(lcAudio) << "audio sink did not play out its last" << endFrame - positionFrames() << "frames";
    if (failed)
        failItem(failure);
    else
        finishItem();
}

void PcmAudioOutput::finishItem()
{
    m_startFrame = std::min(m_startFrame + m_handedFrames, m_totalFrames);
    m_handedFrames = 0;
    m_feedTimer.stop();
    m_periodicTimer.stop();
    stopSink();
    m_rate = 0.0;
    QPointer<PcmAudioOutput> self(this);
    emit rateChanged(0.0);
    if (self)
        emit endOfItem();
}

qint64 PcmAudioOutput::playedFrames() const
{
    if (!m_sink || m_sampleRate <= 0)
        return 0;
    const qint64 usecs = m_sink->playedUSecs();
    const auto frames = static_cast<qint64>(static_cast<double>(usecs) * m_sampleRate / 1e6);
    return std::clamp<qint64>(frames, 0, m_handedFrames);
}

qint64 PcmAudioOutput::positionFrames() const
{
    return std::min(m_startFrame + playedFrames(), m_totalFrames);
}

double PcmAudioOutput::position() const
{
    if (!m_hasItem || m_sampleRate <= 0)
        return 0.0;
    return static_cast<double>(positionFrames()) / m_sampleRate;
}

double PcmAudioOutput::duration() const
{
    if (!m_hasItem || !m_opened)
        return kNaN;
    return static_cast<double>(m_totalFrames) / m_sampleRate;
}

void PcmAudioOutput::armPeriodic()
{
    const double pos = position();
    m_nextReport = std::floor(pos) + 1.0;
    const int delay = static_cast<int>(std::ceil((m_nextReport - pos) * 1000.0));
    m_periodicTimer.start(std::max(delay, 1));
}

void PcmAudioOutput::periodicTick()
{
    if (m_rate == 0.0 || !m_sink)
        return;
    const double pos = position();
    // The sink's clock may lag the timer by a little; wait for it rather than report early.
    if (pos < m_nextReport) {
        const int delay = static_cast<int>(std::ceil((m_nextReport - pos) * 1000.0));
        m_periodicTimer.start(std::clamp(delay, 1, 1000));
        return;
    }
    QPointer<PcmAudioOutput> self(this);
    if (pos < duration())
        emit periodicPosition(pos);
    if (self && m_rate != 0.0 && m_sink)
        armPeriodic();
}
