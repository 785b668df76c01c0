#pragma once

#include <QtGlobal>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace soundtouch {
class BPMDetect;
}

// The tempo of a loop from its mono samples (full scale +-1.0), fed block by block in order:
// SoundTouch's BPMDetect, given what it counts well, and its answer kept only when it is one.
//
// - The detector needs a stretch of steady beat, not a whole song: of a long loop only the
//   middle kWindowSeconds are fed to it (a loop keeps its tempo; the middle avoids a count-in
//   or a fade). `expectedFrames` places that stretch; 0 when unknown (then the first).
// - A loop shorter than kMinSeconds is given to it repeated, as the pedal plays it (again from
//   its first frame, with no gap), until it is that long: two seconds of a beat are too few.
// - The detector answers even for a steady tone; a loop has beats only when the energy of its
//   short frames rises and falls by a few dB (the beat gate). Answers outside 30..300 BPM are
//   no tempo at all.
// - On a few bars the detector often counts every other beat: its answer is folded by twos into
//   66..180 BPM, where the tempo a loop is played at lies.
//
// The detector hears the low end: clicks made of kHz tones alone are averaged away by its
// decimation and give no tempo.
class TempoEstimate {
public:
    static constexpr int kWindowSeconds = 120;
    static constexpr int kMinSeconds = 20;

    TempoEstimate(int sampleRate, qint64 expectedFrames);
    ~TempoEstimate();
    TempoEstimate(const TempoEstimate&) = delete;
    TempoEstimate& operator=(const TempoEstimate&) = delete;

    void add(const float* mono, size_t count);
    // The tempo in BPM, none when there is no beat to count; call once, after the last add().
    std::optional<double> finish();

private:
    int m_sampleRate = 0;
    qint64 m_windowStart = 0;
    qint64 m_windowEnd = 0;
    qint64 m_fed = 0;
    std::unique_ptr<soundtouch::BPMDetect> m_detector;
    // Energy of each short frame of the window: whether it has beats at all.
    std::vector<float> m_frameEnergy;
    double m_frameSum = 0.0;
    int m_frameFill = 0;
    // A short loop, kept to be repeated for the detector.
    bool m_repeat = false;
    std::vector<float> m_shortLoop;
};
