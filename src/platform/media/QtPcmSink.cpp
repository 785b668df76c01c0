/*
 * Plays PCM through Qt Multimedia in push mode: start() opens the default output for float
 * samples, and write() hands bytes to the QIODevice that came back from it. m_sink and m_io are
 * set only between a successful start() and the next stop(); without them, sizes and writes come
 * back as 0. Volume and mute belong to this object rather than to the stream, so they may be set
 * before start() and carry over to later streams.
 */
#include "QtPcmSink.h"

#include <QAudio>
#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>
#include <algorithm>

QtPcmSink::QtPcmSink(QObject* parent)
    : PcmSink(parent)
{
}

QtPcmSink::~QtPcmSink()
{
    stop();
}

bool QtPcmSink::available()
{
    return !QMediaDevices::defaultAudioOutput().isNull();
}

PcmSinkFactory QtPcmSink::factory()
{
    return [] { return std::make_unique<QtPcmSink>(); };
}

bool QtPcmSink::start(int sampleRate, int channels, int bufferMs, QString* why)
{
    stop();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        *why = QStringLiteral("no audio output device");
        return false;
    }
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::Float);
    if (!device.isFormatSupported(format)) {
        *why = QStringLiteral("the audio output cannot play %1 Hz with %2 channel(s)").arg(sampleRate).arg(channels);
        return false;
    }
    m_sink = std::make_unique<QAudioSink>(device, format);
    // bytesForDuration() takes microseconds, hence the factor: 100 ms at 48000 Hz with 2 channels
    // of 4-byte floats is 38400 bytes.
    m_sink->setBufferSize(format.bytesForDuration(qint64(bufferMs) * 1000));
    m_sink->setVolume(gain());
    m_io = m_sink->start();
    if (!m_io || m_sink->error() == QAudio::OpenError || m_sink->error() == QAudio::FatalError) {
        *why = QStringLiteral("cannot open the audio output (error %1)").arg(int(m_sink->error()));
        // Comes after the message, which still reads the error from m_sink; stop() empties that
        // pointer.
        stop();
        return false;
    }
    // Reset only once the stream is open: after a failed start(), playedUSecs() still gives the
    // last value read from the stream before.
    m_lastUSecs = 0;
    // The audio server going away stops the sink with an error.
    connect(m_sink.get(), &QAudioSink::stateChanged, this, [this](QAudio::State state) {
        if (state == QAudio::StoppedState && m_sink && m_sink->error() != QAudio::NoError)
            emit failed(QStringLiteral("the audio output stopped (error %1)").arg(int(m_sink->error())));
    });
    return true;
}

void QtPcmSink::stop()
{
    m_io = nullptr;
    if (!m_sink)
        return;
    std::unique_ptr<QAudioSink> sink = std::move(m_sink);
    // Disconnected before stopping, so that a stop asked for here cannot come out as failed().
    sink->disconnect(this);
    sink->stop();
    // The QAudioSink's destructor runs the event loop; not from inside our callers.
    sink.release()->deleteLater();
}

qint64 QtPcmSink::bufferBytes() const
{
    return m_sink ? m_sink->bufferSize() : 0;
}

qint64 QtPcmSink::bytesFree() const
{
    return m_sink ? m_sink->bytesFree() : 0;
}

qint64 QtPcmSink::write(const char* data, qint64 bytes)
{
    return m_io ? m_io->write(data, bytes) : 0;
}

qint64 QtPcmSink::playedUSecs() const
{
    // A sink stopped by the audio server going away no longer knows what it played.
    if (m_sink && m_sink->state() != QAudio::StoppedState)
        m_lastUSecs = m_sink->processedUSecs();
    return m_lastUSecs;
}

void QtPcmSink::suspend()
{
    if (m_sink)
        m_sink->suspend();
}

void QtPcmSink::resume()
{
    if (m_sink)
        m_sink->resume();
}

bool QtPcmSink::suspended() const
{
    return m_sink && m_sink->state() == QAudio::SuspendedState;
}

float QtPcmSink::gain() const
{
    if (m_muted)
        return 0.0f;
    // The cubic scale makes half volume, 0.5, a linear gain of 0.125.
    return static_cast<float>(QAudio::convertVolume(m_volume, QAudio::CubicVolumeScale, QAudio::LinearVolumeScale));
}

void QtPcmSink::setVolume(float fraction)
{
    m_volume = std::clamp(fraction, 0.0f, 1.0f);
    if (m_sink)
        m_sink->setVolume(gain());
}

void QtPcmSink::setMuted(bool muted)
{
    m_muted = muted;
    if (m_sink)
        m_sink->setVolume(gain());
}
