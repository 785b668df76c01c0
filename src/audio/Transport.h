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

    // Handler of the notification "audioPlayProgress": "NO" a position report, "YES" the end.
    void audioPlayProgress(const QString& object);

    // The pedal's volume has gone away: the loop can no longer be read, so playback ends and
    // the transport shows that nothing plays.
    void deviceVolumeGone();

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

    TransportView& m_view;
    Banks m_banks;
    Dialogs& m_dialogs;
    NotificationCenter& m_center;
    AudioOutputFactory m_makeOutput;

    std::unique_ptr<LoopPlayer, LaterDeleter> m_loopPlayer;
    qint64 m_musicNumber = 0;
    double m_musicVolume = 0.0;
};
