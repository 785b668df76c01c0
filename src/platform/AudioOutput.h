#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

// The media player the loop player drives: one item (a local file URL) at a time, played,
// paused, sought and ended on the main thread.
//
// Volume scale: 0 is silence and 100 plays the file at its own level; in between it is the
// scale of the system's sound settings (PulseAudio's percentage, cubic in amplitude), so 50.0
// (the level a loaded loop starts at) is what the sound settings show as 50 %. Values above
// 100 play at 100, values below 0 as silence. The volume slider of the device view hands its
// value through unchanged, so its range is 0..100 and it reads like the system's mixer.
//
// Muting silences the output and keeps its volume, as the sound settings' mute does; the
// user may also change both there, which mixerChanged reports.
//
// Every signal is emitted on the main thread. A receiver may drop the output from a slot
// connected to endOfItem or itemFailed, but only with deleteLater(): the output is still on
// the stack when the signal returns.
class AudioOutput : public QObject {
    Q_OBJECT
public:
    static constexpr float kFullVolume = 100.0f;

    using QObject::QObject;
    ~AudioOutput() override = default;

    // Makes the item for fileUrl (a loop on the pedal's volume) and makes it current, replacing
    // any earlier item: rate 0, position 0, duration NaN until the file has been opened, through
    // SoundFile::openLoop. A file that cannot be opened or decoded, or that the volume's rules
    // refuse, never plays; the output logs why and emits itemFailed.
    virtual void load(const QUrl& fileUrl) = 0;
    // Detaches the current item: sound stops at once, position 0, duration NaN, rate 0
    // (without rateChanged). Pending seek completions are called with false.
    virtual void unload() = 0;
    virtual bool hasItem() const = 0;

    // Rate 1: plays from the current position. Emits rateChanged when the rate changes.
    virtual void play() = 0;
    // Rate 0: holds the position. Emits rateChanged when the rate changes.
    virtual void pause() = 0;
    virtual double rate() const = 0;

    // Moves to `seconds` (limited to the item) and calls done once on the main thread, never
    // from inside seek(): true when the position has moved, false when a later seek or
    // unload() superseded it. The rate is not changed.
    virtual void seek(double seconds, std::function<void(bool finished)> done) = 0;

    virtual void setVolume(float volume) = 0;
    virtual float volume() const = 0;
    virtual void setMuted(bool muted) { m_muted = muted; }
    bool muted() const { return m_muted; }

    // Repeat. On: at the item's end the sound goes on from its first frame, fed across the seam
    // with no frame left out or put in, and neither the rate changes nor endOfItem comes; the
    // position starts again from 0 and periodicPosition reports the whole seconds of each pass.
    // Off (as every output starts): the item ends as described below. It may change at any
    // time, also while playing. Turned off during a pass, that pass still plays to its end and
    // ends the item (a pass whose first frames have already gone to the sound device plays too).
    // Turned on once the item's last frame has gone to the sound device, the item still ends:
    // a next pass could only follow a gap; it holds from the next start (seek or load).
    virtual void setLooping(bool on) = 0;
    virtual bool looping() const = 0;

    // Seconds of the item heard so far (0 without an item).
    virtual double position() const = 0;
    // Seconds of the item; NaN until known and without an item.
    virtual double duration() const = 0;

signals:
    void rateChanged(double rate);
    // While playing: once for every whole second of the item reached (1 s, 2 s, ...), with the
    // position at that moment.
    void periodicPosition(double seconds);
    // The item has played to its end. The rate has gone to 0 just before.
    void endOfItem();
    // The item cannot be played (any more): unreadable file, file gone mid-play, no audio
    // device. The rate has gone to 0 just before when it was playing.
    void itemFailed(const QString& reason);
    // Seconds of the item, from its start, that can be played without waiting for the source.
    void loadedTimeRangesChanged(double bufferedSeconds);
    // The system's mixer changed the output's volume or mute (the user, in the sound settings);
    // volume() and muted() already hold the new values.
    void mixerChanged(float volume, bool muted);

protected:
    bool m_muted = false;
};

// Makes a fresh output; the loop player makes one for every file it loads.
using AudioOutputFactory = std::function<std::unique_ptr<AudioOutput>()>;
