#pragma once

#include "LoopTempo.h"

#include <QtGlobal>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace soundtouch {
class BPMDetect;
}

// The tempo of a loop from its mono samples (full scale +-1.0), fed block by block in order.
// SoundTouch's BPMDetect gives the count; an onset envelope of our own says whether there is a
// beat at all and which octave of the count it is; the loop's length in whole bars fits it.
//
// - The detector needs a stretch of steady beat, not a whole song: of a long loop only the
//   middle kWindowSeconds are fed to it (a loop keeps its tempo; the middle avoids a count-in
//   or a fade). `expectedFrames` places that stretch; 0 when unknown (then the first).
// - A loop shorter than kMinSeconds is given to it repeated, as the pedal plays it (again from
//   its first frame, with no gap), until it is that long: two seconds of a beat are too few.
// - The detector is given the rectified signal: it decimates before it looks for an envelope,
//   which averages a click made of a kHz tone (a metronome, a hi-hat) away to nothing, while
//   the rectified click keeps its energy in the low band the detector hears.
// - Whether there is a beat: the rise of the energy from one 10 ms hop to the next (the onset
//   envelope) repeats at the beat's period, its autocorrelation there at least kMinBeatStrength.
//   A held tone or a pad has no rises; noise has rises that do not repeat. Sparse clicks (one
//   short burst a beat, silence between) are the clearest beat there is, not the faintest.
// - Which count: the detector often counts every other or every third beat on a few bars. Of
//   its answer, three times, a third, three halves and two thirds of it, each folded into
//   66..180 BPM with the double or half that also lies there, the fastest at whose period the
//   envelope repeats nearly as strongly as at the strongest is the beat (every pulse is there).
// - Of those the beat allows equally, the one at which the loop is whole 4/4 bars is taken and
//   fitted to them exactly (LoopTempo::preferWholeBars).
class TempoEstimate {
public:
    static constexpr int kWindowSeconds = 120;
    static constexpr int kMinSeconds = 20;
    static constexpr double kMinBeatStrength = 0.3;

    TempoEstimate(int sampleRate, qint64 expectedFrames);
    ~TempoEstimate();
    TempoEstimate(const TempoEstimate&) = delete;
    TempoEstimate& operator=(const TempoEstimate&) = delete;

    void add(const float* mono, size_t count);
    // The tempo and, when the loop is whole bars at it, their count; none when there is no
    // beat to count. Call once, after the last add().
    std::optional<LoopTempo::Tempo> finish();

private:
    void feed(const float* mono, int count);
    double strengthAt(double bpm) const;

    int m_sampleRate = 0;
    int m_hop = 1;
    qint64 m_windowStart = 0;
    qint64 m_windowEnd = 0;
    qint64 m_fed = 0;
    std::unique_ptr<soundtouch::BPMDetect> m_detector;
    std::vector<float> m_rectified;
    // Energy of each hop of what the detector was given, and from it the onset envelope.
    std::vector<float> m_hopEnergy;
    std::vector<double> m_onsets;
    double m_hopSum = 0.0;
    int m_hopFill = 0;
    // A short loop, kept to be repeated for the detector.
    bool m_repeat = false;
    std::vector<float> m_shortLoop;
};
