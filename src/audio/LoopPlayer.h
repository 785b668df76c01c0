#pragma once

#include "platform/AudioOutput.h"

#include <QMetaObject>
#include <QObject>
#include <QUrl>
#include <memory>

class NotificationCenter;

// Plays one bank's loop straight from the pedal's volume and reports on it through the
// notification "audioPlayProgress": "NO" once a second while playing, "YES" when the file has
// played to its end. Observers read progress() and duration() of the player.
//
// A fresh platform output is made for every loaded file; stop() releases it.
class LoopPlayer : public QObject {
    Q_OBJECT
public:
    enum State : qint64 {
        Loaded = 0,
        Playing = 1,
        Paused = 2,
        Stopped = 3,
    };

    // The level every newly loaded loop starts at, on the output's 0..100 scale: half.
    static constexpr float kStartVolume = 50.0f;

    LoopPlayer(NotificationCenter* center, AudioOutputFactory makeOutput, QObject* parent = nullptr);
    ~LoopPlayer() override;

    // Load: a new output for url, volume 50.0, observers registered; state Loaded.
    void initWithURL(const QUrl& url);
    void replaceItemWithURL(const QUrl& url);

    void play(); // in Loaded and Paused
    void pause(); // in Playing
    void stop(); // in every state but Stopped; releases the output
    // In Playing and Paused: pauses, moves to `seconds` and plays once the move is done, so
    // the loop is always playing afterwards.
    void seekToTime(double seconds);
    void setVolume(double volume);
    // Silent, the volume kept (the sound settings show the stream muted).
    void setMuted(bool muted);
    // Repeat (AudioOutput::setLooping): while on, the loop plays again from its start with no
    // gap, reports "NO" through every pass and never "YES". Kept across loads; off at first.
    void setRepeat(bool on);
    bool repeat() const { return m_repeat; }

    // A seek was asked for and the output has not yet said it is done: its position is still
    // the old one.
    bool isSeeking() const { return m_seeking; }

    double progress() const { return m_progress; }
    double duration() const { return m_duration; }
    qint64 state() const { return m_state; }
    const QUrl& url() const { return m_url; }
    // The current output; none after stop().
    AudioOutput* player() const { return m_player.get(); }

signals:
    // The loop cannot be played (any more): the file went bad or the sound server went away.
    // The output holds where it stopped; play() tries again.
    void failed(const QString& reason);
    // The user changed the loop's volume or mute in the system's sound settings.
    void mixerChanged(double volume, bool muted);

private:
    void removeObservers();
    struct LaterDeleter {
        void operator()(AudioOutput* output) const;
    };

    void load(const QUrl& url);
    void positionReport(double seconds);
    void rateChange(double rate);
    void playbackFinished();

    NotificationCenter* m_center;
    AudioOutputFactory m_makeOutput;

    std::unique_ptr<AudioOutput, LaterDeleter> m_player;
    qint64 m_state = Stopped;
    double m_progress = 0.0;
    double m_duration = 0.0;
    bool m_repeat = false;
    bool m_seeking = false;
    quint64 m_seekSerial = 0; // which seek's completion ends m_seeking: only the last one asked
    QUrl m_url;
    // The item lives inside the output; this is the URL it was made from, empty when none.
    QUrl m_currentItem;
    QMetaObject::Connection m_timeObserve;
    QMetaObject::Connection m_endObserve;
    QMetaObject::Connection m_failObserve;
    QMetaObject::Connection m_rateObserve;
    QMetaObject::Connection m_loadedObserve;
    QMetaObject::Connection m_mixerObserve;
};
