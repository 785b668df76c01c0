#pragma once

#include "audio/TransportView.h"
#include "platform/AudioOutput.h"

#include <QObject>
#include <memory>

class BankTableModel;
class BankTableView;
class Dialogs;
class MyCustomSlider;
class NotificationCenter;
class QLabel;
class QPushButton;
class QTimer;
class Transport;

// The device view's transport row: the play/pause and stop buttons, the progress slider, the
// playing-time caption, the volume slider and the mute button, as the Transport sees them.
//
// The controls belong to the device view's form and outlive this object. From construction the
// play/pause button carries the not-playing tag (100). connectTransport() makes the Transport
// once, over the bank list and the table; only from then do the controls act: a double-click on
// a row plays it, the buttons run their actions, the user's moves of the progress slider seek
// (on release while the handle is held) and of the volume slider set the volume. A control the
// Transport moves itself never feeds back into it as a user's move.
//
// The progress slider is an integer slider; the Transport speaks fractions of a range, so a
// value read back is the value set to within 1/kSliderSteps of that range. While the user holds
// the handle, the Transport's updates leave it where it is held.
//
// Between the Transport's once-a-second reports the slider and the time follow the output's own
// position every kPlayheadTickMs while a loop plays, so a pass of Repeat starting again from
// 0 is seen at once. A seek (the slider, the overview) shows where it goes in the same turn of
// the event loop, and keeps showing it until the output has moved there; a start shows 0.
//
// A loop that stops without being asked only shows the not-playing look here; the reason
// goes out through playbackStopped for whoever tells the user.
class TransportControls : public QObject, public TransportView {
    Q_OBJECT
public:
    struct Controls {
        QPushButton* pauseButton = nullptr;
        QPushButton* stopButton = nullptr;
        MyCustomSlider* slider = nullptr; // the progress slider
        QLabel* label = nullptr; // the playing time
        MyCustomSlider* sliderVolume = nullptr;
        QPushButton* VolumeButton = nullptr; // mute
    };

    explicit TransportControls(Controls controls);
    ~TransportControls() override;

    // The bank list and the table must outlive the transport; so must the dialogs and the centre.
    void connectTransport(BankTableModel& banks, BankTableView& table, Dialogs& dialogs, NotificationCenter& center,
        AudioOutputFactory outputs);

    // None before connectTransport().
    Transport* transport() const { return m_transport.get(); }

    static constexpr int kPlayheadTickMs = 50;

    // The Repeat toggle beside Stop: checked, the loop plays again from its start without a
    // gap. Made here, in the stop button's row, off; its shortcut is the Playback menu's.
    QPushButton* repeatButton() const { return m_repeatButton; }

    // A seek to `seconds` of a loop of `duration` seconds was asked for: the slider and the
    // time show it now.
    void showSeek(double seconds, double duration);

    int pauseButtonTag() const override;
    // While the pedal rewrites its firmware its loops must not be read: Play and double-clicks
    // do nothing (Stop still stops).
    void setPlaybackRefused(bool refused);
    bool isPlaybackRefused() const { return m_playbackRefused; }
    // The selected row is a bank without a loop: Play has nothing to start, so the play/pause
    // button is off unless a loop plays (then it still pauses).
    void setSelectedBankEmpty(bool empty);

    void setPauseButtonTag(int tag) override;
    void setPauseButtonImage(const QString& imageName) override;
    double sliderValue() const override;
    void setSliderValue(double value) override;
    void setSliderRange(double minimum, double maximum) override;
    void setLabelText(const QString& text) override;
    double sliderVolumeValue() const override;
    void setSliderVolumeValue(double value) override;
    bool volumeButtonOn() const override;
    void setVolumeButtonOn(bool on) override;
    void setVolumeButtonImage(const QString& imageName) override;
    void playbackFailed(const QString& reason) override;

signals:
    // The loop stopped on its own; `reason` as the transport words it.
    void playbackStopped(const QString& reason);
    // The play/pause button was turned on or off.
    void playableChanged(bool enabled);
    // The transport showed something new: the play/pause look or the playing time.
    void shown();

private:
    static constexpr int kSliderSteps = 10000;

    Controls m_controls;
    QPushButton* m_repeatButton = nullptr;
    std::unique_ptr<Transport> m_transport;
    double m_sliderMinimum = 0.0;
    double m_sliderMaximum = 1.0;
    bool m_settingControls = false; // true while the transport moves a control
    int m_doubleClickedRow = -1; // the row of the double-click being handled
    bool m_playbackRefused = false;
    bool m_selectedBankEmpty = false;

    void updatePlayable();
    // The slider and the time from the output's position; the tick stops once nothing plays.
    void followPlayhead();
    void startPlayheadTick();

    QTimer* m_playheadTick = nullptr;
};
