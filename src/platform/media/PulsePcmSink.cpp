/*
 * Plays interleaved float samples through one PulseAudio stream and follows volume and mute
 * changes made on the server. start() connects the stream, waits until libpulse's thread reports
 * it ready and then watches its sink input. Own mixer changes are counted in m_ownPending until
 * the server confirms them; a server event leads through askMixer() to mixerAnswered(), which
 * signals only what differs from the values held here. With a stream open, the mixer fields and
 * the operation list are shared with libpulse's thread under the loop's lock, and signals are
 * posted to the sink's own thread.
 */
#include "PulsePcmSink.h"

#include "PulseConnection.h"
#include "platform/Logging.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <pulse/pulseaudio.h>

namespace {

QString pulseError(pa_context* context)
{
    return QString::fromUtf8(pa_strerror(pa_context_errno(context)));
}

// The sound settings' scale is the server's own: 100 % is PA_VOLUME_NORM, linear in the number
// the settings show (cubic in amplitude).
pa_volume_t serverVolume(float fraction)
{
    // Rounded to a whole step: 0.5 gives 32768 of 65536, and 0.7 gives 45875 (from 45875.2). Mixer
    // answers are compared as these integers, because 45875 turned back into a fraction is not
    // exactly 0.7.
    return static_cast<pa_volume_t>(std::lround(std::clamp(fraction, 0.0f, 1.0f) * PA_VOLUME_NORM));
}

} // namespace

QString PulsePcmSink::libraryVersion()
{
    return QString::fromLatin1(pa_get_library_version());
}

PcmSinkFactory PulsePcmSink::factory(std::shared_ptr<PulseConnector> connector)
{
    // Each sink made shares the one connector, which the returned function keeps alive.
    return [connector = std::move(connector)] { return std::make_unique<PulsePcmSink>(connector); };
}

PulsePcmSink::PulsePcmSink(
    std::shared_ptr<PulseConnector> connector, std::shared_ptr<PulseConnection> connection, QObject* parent)
    : PcmSink(parent)
    , m_connector(std::move(connector))
    , m_connection(std::move(connection))
{
}

PulsePcmSink::~PulsePcmSink()
{
    // The stream's callbacks hold a plain pointer to this sink, so they must be gone before the
    // members are.
    stop();
}

void PulsePcmSink::streamStateChanged(pa_stream* stream, void* self)
{
    // On libpulse's thread, with its loop locked.
    auto* sink = static_cast<PulsePcmSink*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    bool lost = false;
    {
        std::lock_guard lock(sink->m_stateMutex);
        // Only a stream that had been ready counts as lost; a failure while opening is reported by
        // start() through *why. The flag limits this to one report per stream.
        lost = sink->m_state == PA_STREAM_READY && !PA_STREAM_IS_GOOD(state) && !sink->m_failureReported;
        sink->m_failureReported = sink->m_failureReported || lost;
        sink->m_state = state;
    }
    sink->m_stateChanged.notify_all();
    if (!lost)
        return;
    const QString reason
        = QStringLiteral("the sound server dropped the stream: %1").arg(pulseError(pa_stream_get_context(stream)));
    // stop() clears this callback under the loop's lock before the stream or the sink goes, and
    // Qt drops what was posted to a sink deleted since.
    QMetaObject::invokeMethod(sink, [sink, stream, reason] {
        // The sink may have been stopped or restarted while this was queued; the loss of an
        // earlier stream is then not reported.
        if (sink->m_stream == stream)
            emit sink->failed(reason);
    });
}

bool PulsePcmSink::start(int sampleRate, int channels, int bufferMs, QString* why)
{
    // Comes before m_connection may be replaced, since the old stream has to be released under the
    // lock of the connection it was made on.
    stop();
    if (!m_connection || !m_connection->ready()) {
        m_connection = m_connector->connect(why);
        if (!m_connection)
            return false;
    }
    // The limits keep the casts from wrapping: 258 channels would become 2 in eight bits and look
    // playable. The check below uses the original count, so it is still refused.
    const pa_sample_spec format { PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(std::max(sampleRate, 0)),
        static_cast<uint8_t>(std::clamp(channels, 0, 255)) };
    if (channels <= 0 || channels > static_cast<int>(PA_CHANNELS_MAX) || !pa_sample_spec_valid(&format)) {
        *why = QStringLiteral("the audio output cannot play %1 Hz with %2 channel(s)").arg(sampleRate).arg(channels);
        return false;
    }
    pa_channel_map map;
    // Extending fills up with auxiliary positions where no standard layout has this many channels,
    // so unusual counts get a map too.
    pa_channel_map_init_extend(&map, format.channels, PA_CHANNEL_MAP_DEFAULT);

    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, kStreamName);
    pa_proplist_sets(props, PA_PROP_MEDIA_ICON_NAME, PulseConnection::kApplicationId);

    {
        // This scope ends before the wait below: libpulse's thread needs the loop's lock to bring
        // the stream up.
        PulseLoopLock lock(*m_connection);
        m_stream = pa_stream_new_with_proplist(m_connection->context(), kStreamName, &format, &map, props);
        pa_proplist_free(props);
        if (!m_stream) {
            *why = QStringLiteral("cannot make a sound server stream: %1").arg(pulseError(m_connection->context()));
            return false;
        }
        {
            // Reset before the callback is set, so the wait and the loss check do not see the
            // previous stream's state.
            std::lock_guard state(m_stateMutex);
            m_state = PA_STREAM_UNCONNECTED;
            m_failureReported = false;
        }
        pa_stream_set_state_callback(m_stream, &PulsePcmSink::streamStateChanged, this);

        pa_buffer_attr attr;
        // The value -1 leaves a field to the server. For prebuf that means the full target length:
        // sound starts once the buffer has been filled, which is why the decoder's first read is
        // so long.
        attr.maxlength = static_cast<uint32_t>(-1);
        // 200 ms at 48000 Hz in stereo is 9600 frames of 8 bytes, so 76800 bytes. The cast comes
        // first so that the product is computed in 64 bits.
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(pa_usec_t(bufferMs) * 1000, &format));
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        // Remembered before the server is asked, so mixerAnswered() can tell our own volume from
        // one the server chose.
        m_serverVolume = serverVolume(m_volume);
        pa_cvolume volume;
        pa_cvolume_set(&volume, format.channels, m_serverVolume);
        // The position is read often: interpolated between the server's timing updates. Volume
        // and mute are ours, not what the server remembers of earlier streams.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE
            | PA_STREAM_ADJUST_LATENCY | (m_muted ? PA_STREAM_START_MUTED : PA_STREAM_START_UNMUTED));
        if (pa_stream_connect_playback(m_stream, nullptr, &attr, flags, &volume, nullptr) < 0) {
            *why = QStringLiteral("the sound server refused the stream: %1").arg(pulseError(m_connection->context()));
            // Leaves m_stream null, the sign to every other method that there is no stream.
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_unref(m_stream);
            m_stream = nullptr;
            return false;
        }
    }

    std::unique_lock state(m_stateMutex);
    // Ends as soon as the stream is ready or has failed; false means that neither happened in
    // time.
    const bool settled = m_stateChanged.wait_for(state, PulseConnection::kServerWait,
        [this] { return m_state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(static_cast<pa_stream_state_t>(m_state)); });
    const bool ready = m_state == PA_STREAM_READY;
    state.unlock();
    if (!ready) {
        if (!settled) {
            *why = QStringLiteral("the sound server did not open the stream");
        } else {
            PulseLoopLock lock(*m_connection);
            *why = QStringLiteral("the sound server refused the stream: %1").arg(pulseError(m_connection->context()));
        }
        // The stream may still be opening after a timeout, so it is taken down here and cannot
        // come up later unnoticed.
        stop();
        return false;
    }
    m_corked = false;
    // Each stream counts from zero; with the old value left in, playedUSecs() would stand still
    // until the new stream had passed it.
    m_lastUSecs = 0;
    PulseLoopLock lock(*m_connection);
    // The server assigns the index while the stream opens, so it is read only once the stream is
    // ready. Watching starts before askMixer(): an earlier change is in the answer, a later one
    // brings an event.
    m_index = pa_stream_get_index(m_stream);
    m_connection->watch(m_index, this, [this] { sinkInputChanged(); });
    // What the server made of our volume and mute (a policy of its own may change them).
    askMixer();
    return true;
}

void PulsePcmSink::stop()
{
    // A stream implies a connection, so the lock below needs no null check. m_lastUSecs is left
    // alone and playedUSecs() still answers after the stop.
    if (!m_stream)
        return;
    PulseLoopLock lock(*m_connection);
    // Everything that could call back into this sink is cut off before the stream is released; the
    // disconnect would otherwise report a state change of its own.
    m_connection->unwatch(this);
    dropOperations();
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
}

qint64 PulsePcmSink::bufferBytes() const
{
    if (!m_stream)
        return 0;
    PulseLoopLock lock(*m_connection);
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(m_stream);
    // The target length the server granted, which may differ from the one start() asked for.
    return attr ? attr->tlength : 0;
}

qint64 PulsePcmSink::bytesFree() const
{
    if (!m_stream)
        return 0;
    PulseLoopLock lock(*m_connection);
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return 0;
    const size_t free = pa_stream_writable_size(m_stream);
    // libpulse reports an error as the largest size_t, which must not pass for free room.
    return free == static_cast<size_t>(-1) ? 0 : static_cast<qint64>(free);
}

qint64 PulsePcmSink::write(const char* data, qint64 bytes)
{
    if (!m_stream || bytes <= 0)
        return 0;
    PulseLoopLock lock(*m_connection);
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return 0;
    const size_t free = pa_stream_writable_size(m_stream);
    if (free == static_cast<size_t>(-1))
        return 0;
    const size_t frame = pa_frame_size(pa_stream_get_sample_spec(m_stream));
    size_t take = std::min(static_cast<size_t>(bytes), free);
    // Cut down to whole frames: with 8-byte stereo frames, 1003 free bytes take 1000. A part of a
    // frame would shift the channels of all that follows.
    take -= take % frame;
    // With no free callback given, libpulse copies the data, so the caller may reuse its buffer at
    // once. A result of 0 stands for a full buffer as well as for a failure.
    if (take == 0 || pa_stream_write(m_stream, data, take, nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return 0;
    return static_cast<qint64>(take);
}

qint64 PulsePcmSink::playedUSecs() const
{
    // Held while paused: the server's clock settles a moment after the cork reaches it.
    if (!m_stream || m_corked)
        return m_lastUSecs;
    PulseLoopLock lock(*m_connection);
    pa_usec_t usecs = 0;
    // Fails until the first timing update has arrived; the last value then stands. The maximum
    // keeps the position from stepping back.
    if (pa_stream_get_time(m_stream, &usecs) == 0)
        m_lastUSecs = std::max(m_lastUSecs, static_cast<qint64>(usecs));
    return m_lastUSecs;
}

void PulsePcmSink::suspend()
{
    if (!m_stream || m_corked)
        return;
    // Called for its effect on m_lastUSecs, and before m_corked is set, after which it would only
    // return the old value.
    playedUSecs();
    m_corked = true;
    PulseLoopLock lock(*m_connection);
    // Nothing is called back on completion, so the operation need not go through keep(); dropping
    // the reference does not cancel it.
    if (pa_operation* op = pa_stream_cork(m_stream, 1, nullptr, nullptr))
        pa_operation_unref(op);
}

void PulsePcmSink::resume()
{
    if (!m_stream || !m_corked)
        return;
    m_corked = false;
    PulseLoopLock lock(*m_connection);
    if (pa_operation* op = pa_stream_cork(m_stream, 0, nullptr, nullptr))
        pa_operation_unref(op);
}

bool PulsePcmSink::suspended() const
{
    return m_stream && m_corked;
}

void PulsePcmSink::setVolume(float fraction)
{
    if (!m_stream) {
        // Without a stream there is nothing to send and no callback to guard against; start()
        // applies the value.
        m_volume = std::clamp(fraction, 0.0f, 1.0f);
        return;
    }
    PulseLoopLock lock(*m_connection);
    m_volume = std::clamp(fraction, 0.0f, 1.0f);
    // Set before the request goes out, so that the server's report of this very change compares
    // equal and is not signalled as someone else's.
    m_serverVolume = serverVolume(m_volume);
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return;
    pa_cvolume volume;
    pa_cvolume_set(&volume, pa_stream_get_sample_spec(m_stream)->channels, m_serverVolume);
    if (pa_operation* op = pa_context_set_sink_input_volume(
            m_connection->context(), m_index, &volume, &PulsePcmSink::ownChangeDone, this)) {
        // Counting after the call is early enough: ownChangeDone() cannot run while the loop is
        // locked here.
        ++m_ownPending;
        keep(op);
    }
}

void PulsePcmSink::setMuted(bool muted)
{
    if (!m_stream) {
        m_muted = muted;
        return;
    }
    PulseLoopLock lock(*m_connection);
    m_muted = muted;
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return;
    if (pa_operation* op = pa_context_set_sink_input_mute(
            m_connection->context(), m_index, muted ? 1 : 0, &PulsePcmSink::ownChangeDone, this)) {
        ++m_ownPending;
        keep(op);
    }
}

void PulsePcmSink::sinkInputChanged()
{
    // The event does not say who made the change. With requests of our own under way the question
    // is put off until the last is confirmed: two quick volume steps lead to one query, not two.
    if (m_ownPending > 0)
        m_askAgain = true;
    else
        askMixer();
}

void PulsePcmSink::askMixer()
{
    m_askAgain = false;
    keep(pa_context_get_sink_input_info(m_connection->context(), m_index, &PulsePcmSink::mixerAnswered, this));
}

void PulsePcmSink::ownChangeDone(pa_context*, int, void* self)
{
    auto* sink = static_cast<PulsePcmSink*>(self);
    // Failed requests are counted off too, as the success argument is ignored; otherwise the count
    // would never return to zero.
    if (--sink->m_ownPending == 0 && sink->m_askAgain)
        sink->askMixer();
}

void PulsePcmSink::mixerAnswered(pa_context*, const pa_sink_input_info* info, int eol, void* self)
{
    // A query for one sink input calls back once with the data and once more to mark the end; an
    // error also arrives without data.
    if (eol != 0 || !info)
        return;
    auto* sink = static_cast<PulsePcmSink*>(self);
    // Asked before a change of ours reached the server: the answer may predate it.
    if (sink->m_ownPending > 0) {
        sink->m_askAgain = true;
        return;
    }
    // The channels may have been set apart; the loudest one stands for the stream.
    const pa_volume_t volume = pa_cvolume_max(&info->volume);
    const bool muted = info->mute != 0;
    if (volume == sink->m_serverVolume && muted == sink->m_muted)
        return;
    // The unlimited value is stored: at 150 % this is 98304 while m_volume is 1, and the next
    // answer with 98304 counts as unchanged.
    sink->m_serverVolume = volume;
    sink->m_muted = muted;
    // Above 100 % the stream plays as loud as the server makes it; we say 100 %.
    sink->m_volume = std::min(1.0f, static_cast<float>(volume) / static_cast<float>(PA_VOLUME_NORM));
    // Copied for the posted call, which runs later on the sink's thread, without the loop's lock.
    const float fraction = sink->m_volume;
    pa_stream* stream = sink->m_stream;
    // Qt drops what was posted to a sink deleted since; a stream closed since is not told of.
    QMetaObject::invokeMethod(sink, [sink, stream, fraction, muted] {
        if (sink->m_stream == stream)
            emit sink->mixerChanged(fraction, muted);
    });
}

void PulsePcmSink::keep(pa_operation* operation)
{
    // Finished operations are released whenever a new one comes in, so the list does not grow with
    // each volume step. Call with the loop locked.
    std::erase_if(m_operations, [](pa_operation* op) {
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            return false;
        pa_operation_unref(op);
        return true;
    });
    if (operation)
        m_operations.push_back(operation);
}

void PulsePcmSink::dropOperations()
{
    // A cancelled operation never calls back, so nothing reaches this sink once it is gone.
    for (pa_operation* op : m_operations) {
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pa_operation_cancel(op);
        pa_operation_unref(op);
    }
    m_operations.clear();
    // The cancelled requests will not be counted off by ownChangeDone(). Left above zero, the
    // count would keep the next stream from ever asking for its mixer state.
    m_ownPending = 0;
    m_askAgain = false;
}
