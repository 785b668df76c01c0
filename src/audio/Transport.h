#pragma once

#include "LoopPlayer.h"
#include "TransportView.h"
#include "platform/AudioOutput.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class Dialogs;
class NotificationCenter;

// The device view's transport: the play/pause button, the stop control, the progress slider
// with its time label, the volume slider with its mute button, and double-clicking a bank
// row. It owns at most one LoopPlayer.
//
// The device view forwards the notification "audioPlayProgress" to audioPlayProgress(), calls
// the actions from its controls, and calls deviceVolumeGone() when the pedal's volume has
// disappeared. Everything runs on the main thread.
class Transport {
public:
    static constexpr int kNotPlayingTag = 100;
    static constexpr int kPlayingTag = 101;

    // What the transport needs of the bank table, without depending on it.
    struct Banks {
        // The "url" text of the loop entry of the bank at `row` (the percent-escaped file URL
        // of its LOOPER.WAV); none when the bank holds no loop or the row does not exist.
        std::function<std::optional<QString>(int row)> loopUrlForRow;
        // The table's selected row; -1 when none.
        std::function<int()> selectedRow;
        // The row under the last click, as the table's double-click reports it; -1 when none.
        std::function<int()> clickedRow;
        // The bank code shown at `row` ("BANK5"), for the cause of a refused Play; may be empty.
        std::function<QString(int row)> bankCode;
    };

    Transport(
        TransportView& view, Banks banks, Dialogs& dialogs, NotificationCenter& center, AudioOutputFactory makeOutput);
    ~Transport();

    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Actions of the controls.
    void doubleClick();
    void playAction();
    void addMusicToListAction();
    void soundPlayerSliderChangeAction();
    void soundVolumeSliderChangeAction();
    // Called after the mute button's own state has toggled.
    void volumeButtonChangeAction();

    void playStop();
    void playAtTimeAction();
    void pauseAction();

    // The Repeat toggle: the loop that plays, and every loop started later, plays again from
    // its start without a gap while it is on. Off at first.
    void setRepeat(bool on);
    bool repeat() const { return m_repeat; }

    // Handler of the notification "audioPlayProgress": "NO" a position report, "YES" the end.
    void audioPlayProgress(const QString& object);

    // The pedal's volume has gone away: the loop can no longer be read, so playback ends and
    // the transport shows that nothing plays.
    void deviceVolumeGone();

    // The volume slider is the playing stream's volume, both ways: every loop starts at the
    // slider's level (or muted, at the level remembered), and a change in the system's sound
    // settings moves the slider and the mute button. Muting keeps the stream's volume and mutes
    // it, as the sound settings do; the slider shows 0 meanwhile.
    //
    // Shows `volume` (0..100) and the mute of an earlier session; no loop is playing yet.
    void restoreVolume(double volume, bool muted);
    // The user changed the loop's volume or mute in the system's sound settings.
    void mixerChanged(double volume, bool muted);
    // Told of every change of the level or the mute, whoever made it, to be remembered.
    void setVolumeListener(std::function<void(double volume, bool muted)> listener)
    {
        m_volumeListener = std::move(listener);
    }
    // The level the stream plays at when not muted, and whether it is muted.
    double volumeLevel() const;
    bool isMuted() const { return m_muted; }

    // Seconds to the label's "MM:SS"; a value that is not a number counts as 0.
    static QString convertStringWithTime(float seconds);

    LoopPlayer* loopPlayer() const { return m_loopPlayer.get(); }
    qint64 musicNumber() const { return m_musicNumber; }
    double musicVolume() const { return m_musicVolume; }

private:
    struct LaterDeleter {
        void operator()(LoopPlayer* player) const;
    };

    void startRow(int row, const QString& urlText);
    void showPlayingLook();
    void showNotPlayingLook();
    // The refusal, with its cause for the row asked for (-1: none selected).
    void cannotPlay(int row);
    void showVolumeButton(bool on);
    void volumeChanged();

    TransportView& m_view;
    Banks m_banks;
    Dialogs& m_dialogs;
    NotificationCenter& m_center;
    AudioOutputFactory m_makeOutput;

    std::unique_ptr<LoopPlayer, LaterDeleter> m_loopPlayer;
    qint64 m_musicNumber = 0;
    double m_musicVolume = 0.0;
    bool m_muted = false;
    std::function<void(double, bool)> m_volumeListener;
    bool m_repeat = false;
};
