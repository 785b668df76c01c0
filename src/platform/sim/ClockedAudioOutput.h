#pragma once

#include "formats/SoundFile.h"
#include "platform/AudioOutput.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <vector>

class ClockedAudioOutput;

// The time source of clocked outputs. A test advances it by hand; without a sound device the
// demo lets it follow the wall clock. All outputs made from one clock share its time.
class AudioClock : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Moves time on by msec for every live output, in steps that stop at every whole second of
    // each playing item, so each sees its reports and its end in order.
    void advance(qint64 msec);
    qint64 now() const { return m_now; }

    // Advances with the wall clock from now on, every tickMs.
    void followWallClock(int tickMs = 50);

    // Live outputs in the order they were made; the last is the newest.
    QList<ClockedAudioOutput*> outputs() const;
    ClockedAudioOutput* newest() const;
    int made() const { return m_made; }

    AudioOutputFactory factory();

private:
    friend class ClockedAudioOutput;
    qint64 m_now = 0;
    int m_made = 0;
    QList<QPointer<ClockedAudioOutput>> m_outputs;
    QTimer m_wallTimer;
    QElapsedTimer m_wall;
    qint64 m_wallSeen = 0;
};

// An output that makes no sound: its position moves only when its clock advances. The file
// is opened with libsndfile (SoundFile::openLoop, as every backend opens a loop) at load for its
// real length; a file it cannot open never plays.
// With a sample tap, the frames it plays are read from the file as the clock passes them and
// handed to the tap in the order a sound device would have received them.
class ClockedAudioOutput : public AudioOutput {
    Q_OBJECT
public:
    explicit ClockedAudioOutput(AudioClock* clock);
    ~ClockedAudioOutput() override;

    void load(const QUrl& fileUrl) override;
    void unload() override;
    bool hasItem() const override { return m_hasItem; }
    void play() override;
    void pause() override;
    double rate() const override { return m_rate; }
    void seek(double seconds, std::function<void(bool finished)> done) override;
    void setVolume(float volume) override { m_volume = volume; }
    float volume() const override { return m_volume; }
    void setLooping(bool on) override { m_looping = on; }
    bool looping() const override { return m_looping; }
    double position() const override;
    double duration() const override { return m_duration; }

    // Receives every frame played from now on (interleaved samples on the -1 .. 1 scale), in
    // blocks; a seek moves where the next block starts. Null: no samples are read.
    using SampleTap = std::function<void(const float* samples, qint64 frames, int channels)>;
    void setSampleTap(SampleTap tap) { m_tap = std::move(tap); }

    const QUrl& itemUrl() const { return m_url; }
    // Seeks asked for and not yet completed; they complete on the clock's next advance.
    int pendingSeeks() const { return static_cast<int>(m_seeks.size()); }

private:
    friend class AudioClock;
    // Completes pending seeks, then plays for `seconds` of item time. Returns false when a
    // receiver deleted this output meanwhile.
    bool advance(double seconds);

    // Hands the frames from the tap's place up to `frame` (the item's frame at the new position).
    void tapTo(qint64 frame);
    qint64 frameAt(double seconds) const;

    AudioClock* m_clock;
    bool m_looping = false;
    SampleTap m_tap;
    SoundFile m_sound; // open while the item is playable, for the tap
    int m_sampleRate = 0;
    int m_channels = 0;
    qint64 m_frames = 0;
    qint64 m_tapFrame = 0; // the next frame the tap is given
    std::vector<float> m_tapBlock;
    QUrl m_url;
    bool m_hasItem = false;
    bool m_playable = false;
    double m_duration;
    double m_position = 0.0;
    double m_rate = 0.0;
    float m_volume = AudioOutput::kFullVolume;

    struct PendingSeek {
        double target;
        std::function<void(bool)> done;
        bool superseded = false;
    };
    std::deque<PendingSeek> m_seeks;
};
