#pragma once

#include "PcmSink.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

struct pa_context;
struct pa_operation;
struct pa_sink_input_info;
struct pa_stream;
class PulseConnection;
class PulseConnector;

// The sink on Linux desktops: a stream of its own on the PulseAudio protocol (PulseAudio, or
// PipeWire's pipewire-pulse), so that the sound settings list it as "Brumo", with the
// program's icon, and its volume is the stream's own volume there. Changes made there (the
// volume, the mute) come back through mixerChanged.
//
// libpulse runs its loop on a thread of its own; every call here takes that loop's lock for a
// moment and never waits on the server while holding it.
class PulsePcmSink : public PcmSink {
    Q_OBJECT
public:
    // Streams on `connector`'s connection: `connection` when given and still up at start(),
    // else the one the connector has or makes then.
    explicit PulsePcmSink(std::shared_ptr<PulseConnector> connector, std::shared_ptr<PulseConnection> connection = {},
        QObject* parent = nullptr);
    ~PulsePcmSink() override;

    bool start(int sampleRate, int channels, int bufferMs, QString* why) override;
    void stop() override;
    qint64 bufferBytes() const override;
    qint64 bytesFree() const override;
    qint64 write(const char* data, qint64 bytes) override;
    qint64 playedUSecs() const override;
    void suspend() override;
    void resume() override;
    bool suspended() const override;
    void setVolume(float fraction) override;
    void setMuted(bool muted) override;

    // Sinks on the connector's connection; a connection lost is made again by the next stream.
    static PcmSinkFactory factory(std::shared_ptr<PulseConnector> connector);

    // The version of the libpulse the program runs with.
    static QString libraryVersion();

    // The name the server lists the stream under (the program's are PulseConnection's).
    static constexpr const char* kStreamName = "Brumo";

private:
    static void streamStateChanged(pa_stream* stream, void* self);
    // The rest runs with the loop locked, on libpulse's thread or under a PulseLoopLock.
    // The server says the stream's sink input changed: asks what it is now.
    void sinkInputChanged();
    void askMixer();
    static void mixerAnswered(pa_context* context, const pa_sink_input_info* info, int eol, void* self);
    static void ownChangeDone(pa_context* context, int success, void* self);
    void keep(pa_operation* operation);
    void dropOperations();

    std::shared_ptr<PulseConnector> m_connector;
    std::shared_ptr<PulseConnection> m_connection;
    pa_stream* m_stream = nullptr;
    quint32 m_index = 0; // the stream's sink input on the server, once it is ready
    // The volume and mute the stream has on the server, as far as this sink knows: set by
    // setVolume() and setMuted(), or taken over from the server. Under the loop's lock while
    // a stream exists.
    float m_volume = 1.0f;
    quint32 m_serverVolume = 0; // pa_volume_t
    bool m_muted = false;
    // Changes of our own the server has not confirmed yet: until it has, what it reports may
    // be older than them and is asked again afterwards.
    int m_ownPending = 0;
    bool m_askAgain = false;
    std::vector<pa_operation*> m_operations; // running, cancelled when the stream goes
    bool m_corked = false;
    mutable qint64 m_lastUSecs = 0;

    // The stream's state, as its callback on libpulse's thread last saw it.
    std::mutex m_stateMutex;
    std::condition_variable m_stateChanged;
    int m_state = 0;
    bool m_failureReported = false;
};
