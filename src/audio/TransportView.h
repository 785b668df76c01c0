#pragma once

#include <QString>

// The transport controls of the device view, as the transport logic sees them. The device
// view implements it over its real widgets; tests over plain fields.
class TransportView {
public:
    virtual ~TransportView() = default;

    // The play/pause button. Its tag is the view's record of whether a loop plays:
    // 100 not playing (image "Pause.png"), 101 playing (image "Play.png").
    virtual int pauseButtonTag() const = 0;
    virtual void setPauseButtonTag(int tag) = 0;
    virtual void setPauseButtonImage(const QString& imageName) = 0;

    // The progress slider, a fraction of the loop: its range is set to 0 .. 1.0 whenever a
    // loop is started.
    virtual double sliderValue() const = 0;
    virtual void setSliderValue(double value) = 0;
    virtual void setSliderRange(double minimum, double maximum) = 0;

    // The playing-time label.
    virtual void setLabelText(const QString& text) = 0;

    // The volume slider, on the output's volume scale 0..100.
    virtual double sliderVolumeValue() const = 0;
    virtual void setSliderVolumeValue(double value) = 0;

    // The mute button: on = sound (image "Volume.png"), off = muted (image "mute.png").
    virtual bool volumeButtonOn() const = 0;
    virtual void setVolumeButtonOn(bool on) = 0;
    virtual void setVolumeButtonImage(const QString& imageName) = 0;

    // The loop stopped without being asked (the file went bad, the sound server went away);
    // the play/pause button already shows that nothing plays. A view may tell the user why.
    virtual void playbackFailed(const QString& reason) { (void)reason; }
};
