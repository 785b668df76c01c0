#pragma once

#include "PcmDecoder.h"
#include "PcmSink.h"
#include "platform/AudioOutput.h"

#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The real output: a PcmDecoder reads the file ahead into a ring of float samples, and the main
// thread pushes them into a PcmSink every kFeedIntervalMs. The position is what the sink
// reports as heard, in frames of the file, so it holds still while paused and never runs ahead
// of the sound. Which sink that is, SystemSinks decides.
//
// Why not QMediaPlayer: Qt 6.4 on Debian plays through GStreamer by default, which needs
// plugins that are not part of our dependencies to read a WAV file at all; its FFmpeg backend
// is a technology preview that reports the position in coarse, jittery steps. Decoding
// ourselves starts in a few milliseconds, plays the pedal's 32-bit integer files exactly as
// libsndfile reads them, and lets the position be counted in frames.
//
// Everything here runs on the main thread, and so does every signal (AudioOutput's contract).
// Failures, and what they leave:
// - the file cannot be opened: itemFailed at once.
// - a read fails mid-play (the pedal gone): itemFailed once what was read has been heard.
//   In both cases the position stays where the sound stopped and every later play() fails
//   at once: the item is done for.
// - the sound server drops the stream under a good file, or no sink can be made or started
//   (no server now): itemFailed, the position holds where the sound stopped, and the next
//   play() asks for a new stream there, from the server as it is then.
// - a read that hangs in the kernel never holds the main thread: it is left behind when the
//   item goes (PcmDecoder).
class SystemSinks;

class PcmAudioOutput : public AudioOutput {
    Q_OBJECT
public:
    // Plays through the system's sinks (SystemSinks' factory()).
    explicit PcmAudioOutput(QObject* parent = nullptr);
    explicit PcmAudioOutput(PcmSinkFactory sinks, QObject* parent = nullptr);
    ~PcmAudioOutput() override;

    void load(const QUrl& fileUrl) override;
    void unload() override;
    bool hasItem() const override { return m_hasItem; }
    void play() override;
    void pause() override;
    double rate() const override { return m_rate; }
    void seek(double seconds, std::function<void(bool finished)> done) override;
    void setVolume(float volume) override;
    float volume() const override { return m_volume; }
    void setMuted(bool muted) override;
    void setLooping(bool on) override;
    bool looping() const override { return m_looping; }
    double position() const override;
    double duration() const override;

    // Makes PcmAudioOutputs on the system's sinks. Connects to the audio server at once, so
    // that the first loop the user starts does not wait for that.
    static AudioOutputFactory factory();
    // The same on sinks the caller has already asked (available()): an entry point that decides
    // by the answer keeps one connection to the server for the question and for every output.
    static AudioOutputFactory factory(SystemSinks& system);
    // SystemSinks' available(), factory() and soundServerLibrary(), for tests and benchmarks;
    // each call on a SystemSinks (and so a connection to the server) of its own.
    static bool outputDeviceAvailable();
    static PcmSinkFactory systemSinks();
    static QString soundServerLibrary();
    // Said once when no sound server answers: what is missing and how to get it.
    static inline const QString kNoSoundServer = QStringLiteral(
        "No sound server answers, so loops cannot be heard. Start PulseAudio or PipeWire's pipewire-pulse (for "
        "example: systemctl --user start pipewire-pulse) and play again.");

    // How far ahead of the sound the sink is fed, in milliseconds. A volume change is heard
    // this late through Qt's sink (it scales the samples as they go in) and at once through
    // PulseAudio's (the stream's own volume); pausing is immediate. Shorter buffers
    // wake the audio client more often: 250 ms keeps playback under 1% of a core.
    static constexpr int kSinkBufferMs = 250;
    static constexpr int kFeedIntervalMs = 50;

signals:
    // The first samples after a start (play after load, seek or end) have gone to the sink.
    void firstBufferHandedOver();

private:
    void opened(quint64 serial, qint64 frames, int sampleRate, int channels);
    void decoderFailed(quint64 serial, const QString& reason);
    void seekDone(quint64 serial, quint64 generation, qint64 frame);

    void startSink();
    void stopSink();
    void feed();
    void finishItem();
    // The file cannot be played: every later play() fails at once.
    void failItem(const QString& reason);
    // The stream went away under a good file: the next play() goes on from where it stopped.
    void sinkLost(const QString& reason);
    void stopFailed(const QString& reason, bool fileBroken);
    void armPeriodic();
    void periodicTick();
    // The item's frame now; with Repeat, within the current pass (its end counts as the pass's
    // own last position, not the next one's first).
    qint64 positionFrames() const;
    // Frames of the item heard since the stream began at m_startFrame, passes not folded.
    qint64 streamFrames() const { return m_startFrame + playedFrames(); }
    qint64 wrapped(qint64 frames) const;
    qint64 playedFrames() const;

    bool m_hasItem = false;
    bool m_opened = false;
    bool m_failed = false;
    QString m_failure;
    double m_rate = 0.0;
    float m_volume = AudioOutput::kFullVolume;
    bool m_looping = false;

    std::unique_ptr<PcmDecoder> m_decoder;
    quint64 m_decoderSerial = 0;

    PcmSinkFactory m_sinks;
    qint64 m_totalFrames = 0;
    int m_sampleRate = 0;
    int m_channels = 0;

    // Where the running sink's stream began in the item, and how many of the item's frames
    // (silence padding not counted) it has been given; with Repeat, more than one pass.
    qint64 m_startFrame = 0;
    qint64 m_handedFrames = 0;
    std::unique_ptr<PcmSink> m_sink;
    bool m_awaitingFirstBuffer = false;
    // The item's last frame and the silence behind it have gone to the sink.
    bool m_endHandedOver = false;
    qint64 m_paddingBytesLeft = 0;
    int m_drainTicks = 0;
    std::vector<float> m_scratch;

    struct PendingSeek {
        quint64 generation = 0;
        std::function<void(bool)> done;
    };
    std::optional<PendingSeek> m_seek;

    QTimer m_feedTimer;
    QTimer m_periodicTimer;
    // The stream frame (streamFrames) at which the next whole second of a pass is reached.
    qint64 m_nextReportFrame = 0;
};
