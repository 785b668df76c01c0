// One room on purpose: this is the single state machine of one playing item (load, play, pause,
// seek, loop, end) over the decoder and the sink. Every part checks the same serial and seek
// generation to drop a decoder's late answers; split into files, that rule would be spread out.

#include "PcmAudioOutput.h"

#include "SystemSinks.h"
#include "platform/Logging.h"

#include <QPointer>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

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
    return SystemSinks().available();
}

PcmSinkFactory PcmAudioOutput::systemSinks()
{
    return SystemSinks().factory();
}

QString PcmAudioOutput::soundServerLibrary()
{
    return SystemSinks::soundServerLibrary();
}

AudioOutputFactory PcmAudioOutput::factory()
{
    SystemSinks system;
    return factory(system);
}

AudioOutputFactory PcmAudioOutput::factory(SystemSinks& system)
{
    // One connection to the server for the check and for every output made here; a check the
    // caller made already answers again from the connection it left.
    if (!system.available())
        qCWarning(lcAudio).noquote() << kNoSoundServer;
    return [sinks = system.factory()]() -> std::unique_ptr<AudioOutput> {
        return std::make_unique<PcmAudioOutput>(sinks);
    };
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

    const quint64 serial = ++m_decoderSerial;
    m_decoder = std::make_unique<PcmDecoder>(fileUrl.toLocalFile(), kSinkBufferMs, this,
        PcmDecoder::Events {
            [this, serial](qint64 frames, int rate, int channels) { opened(serial, frames, rate, channels); },
            [this, serial](const QString& reason) { decoderFailed(serial, reason); },
            [this, serial](quint64 generation, qint64 frame) { seekDone(serial, generation, frame); },
        });
    m_decoder->setLooping(m_looping);
}

void PcmAudioOutput::setLooping(bool on)
{
    m_looping = on;
    // Once the end and the silence behind it are in the sink, a next pass could only follow a
    // gap: this pass ends the item, and Repeat holds from the next start (seek or load) on.
    if (m_decoder && !(on && m_endHandedOver))
        m_decoder->setLooping(on);
}

void PcmAudioOutput::unload()
{
    ++m_decoderSerial; // events of the old item are ignored from now on
    m_decoder.reset();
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
    m_endHandedOver = false;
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
        m_endHandedOver = false;
        m_decoder->setLooping(m_looping);
        // The file is still good, but the decoder read ahead of what was heard: it goes back to
        // where the sound stopped, and the next play() opens a new stream there (and a new
        // connection, once the sound server is back).
        m_seek = PendingSeek { m_decoder->seek(static_cast<double>(m_startFrame) / m_sampleRate), nullptr };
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
    m_endHandedOver = false;
    m_decoder->setLooping(m_looping);

    m_seek = PendingSeek { m_decoder->seek(std::isfinite(seconds) ? seconds : 0.0), std::move(done) };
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

void PcmAudioOutput::setMuted(bool muted)
{
    m_muted = muted;
    if (m_sink)
        m_sink->setMuted(muted);
}

void PcmAudioOutput::startSink()
{
    stopSink();
    std::unique_ptr<PcmSink> sink = m_sinks ? m_sinks() : nullptr;
    // Neither is the file's fault: the next play() asks for a sink again.
    if (!sink) {
        sinkLost(QStringLiteral("no audio output device"));
        return;
    }
    sink->setVolume(std::clamp(m_volume / kFullVolume, 0.0f, 1.0f));
    sink->setMuted(m_muted);
    QString why;
    if (!sink->start(m_sampleRate, m_channels, kSinkBufferMs, &why)) {
        sink.release()->deleteLater();
        sinkLost(why);
        return;
    }
    m_sink = std::move(sink);
    connect(m_sink.get(), &PcmSink::failed, this, &PcmAudioOutput::sinkLost);
    connect(m_sink.get(), &PcmSink::mixerChanged, this, [this](float fraction, bool muted) {
        m_volume = fraction * kFullVolume;
        m_muted = muted;
        emit mixerChanged(m_volume, m_muted);
    });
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

    const size_t wanted = static_cast<size_t>(freeFrames) * static_cast<size_t>(m_channels);
    if (m_scratch.size() < wanted)
        m_scratch.resize(wanted);
    // After the end has gone to the sink nothing more is taken, even should Repeat have come on.
    const PcmDecoder::Taken taken = m_decoder->take(m_scratch.data(), m_endHandedOver ? 0 : wanted);

    if (taken.samples > 0) {
        const auto bytes = static_cast<qint64>(taken.samples) * static_cast<qint64>(sizeof(float));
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
    if (!taken.drained)
        return;

    // Everything read has gone to the sink. Silence behind it makes the server start a stream
    // shorter than its start-up buffer and play out the last samples.
    const qint64 free = m_sink->bytesFree();
    const qint64 room = free - free % bytesPerFrame;
    m_endHandedOver = true;
    if (m_paddingBytesLeft > 0 && room > 0) {
        const qint64 bytes = std::min<qint64>(m_paddingBytesLeft, room);
        const QByteArray silence(bytes, '\0');
        const qint64 written = m_sink->write(silence.constData(), bytes);
        m_paddingBytesLeft -= std::max<qint64>(written, 0);
    }

    const qint64 endFrame = m_startFrame + m_handedFrames;
    const bool heard = streamFrames() >= endFrame;
    // If the server's clock never gets there (a stalled sink), give up waiting well after.
    const bool overdue = ++m_drainTicks * kFeedIntervalMs > 2 * kSinkBufferMs + 2000;
    if (!heard && !overdue)
        return;
    if (!heard)
        qCWarning(lcAudio) << "audio sink did not play out its last" << endFrame - streamFrames() << "frames";
    if (taken.failed)
        failItem(taken.failure);
    else
        finishItem();
}

void PcmAudioOutput::finishItem()
{
    m_startFrame = wrapped(m_startFrame + m_handedFrames);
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

qint64 PcmAudioOutput::wrapped(qint64 frames) const
{
    if (frames <= m_totalFrames || m_totalFrames <= 0)
        return std::min(frames, m_totalFrames);
    return (frames - 1) % m_totalFrames + 1;
}

qint64 PcmAudioOutput::positionFrames() const
{
    return wrapped(streamFrames());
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
    // A loop of a second or less has no whole second to report.
    if (m_sampleRate <= 0 || m_totalFrames <= m_sampleRate)
        return;
    const qint64 stream = streamFrames();
    const qint64 inPass = positionFrames();
    const qint64 passStart = stream - inPass;
    // The next whole second of this pass; past its end, the first second of the next pass (only
    // reached with Repeat: without it the item ends first).
    qint64 next = (inPass / m_sampleRate + 1) * m_sampleRate;
    if (next >= m_totalFrames)
        next = m_totalFrames + m_sampleRate;
    m_nextReportFrame = passStart + next;
    const double seconds = static_cast<double>(m_nextReportFrame - stream) / m_sampleRate;
    m_periodicTimer.start(std::max(static_cast<int>(std::ceil(seconds * 1000.0)), 1));
}

void PcmAudioOutput::periodicTick()
{
    if (m_rate == 0.0 || !m_sink)
        return;
    const qint64 stream = streamFrames();
    // The sink's clock may lag the timer by a little; wait for it rather than report early.
    if (stream < m_nextReportFrame) {
        const double seconds = static_cast<double>(m_nextReportFrame - stream) / m_sampleRate;
        m_periodicTimer.start(std::clamp(static_cast<int>(std::ceil(seconds * 1000.0)), 1, 1000));
        return;
    }
    const double pos = position();
    QPointer<PcmAudioOutput> self(this);
    if (pos < duration())
        emit periodicPosition(pos);
    if (self && m_rate != 0.0 && m_sink)
        armPeriodic();
}
