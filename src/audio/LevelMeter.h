#pragma once

#include "TempoEstimate.h"

#include <QtGlobal>
#include <limits>
#include <memory>
#include <optional>

// Levels and tempo of a loop: sample peak (dBFS), integrated loudness (LUFS, EBU R128 through
// libebur128), on request the true peak (dBTP, for the normalising import), and the tempo (BPM,
// TempoEstimate).
//
// A silent loop has a peak of -inf dBFS and a loudness of -inf LUFS (everything is gated away),
// never NaN; a loop shorter than one 400 ms loudness block has -inf LUFS too. A loop in which
// the detector finds no beat, or whose energy does not rise and fall (a held tone), has no
// tempo; a tempo is given from 66 to 180 BPM (twice or half the detector's count where
// that lies outside), fitted to whole 4/4 bars of the loop when it is close to them.
struct LoopLevels {
    double peakDbfs = -std::numeric_limits<double>::infinity();
    double loudnessLufs = -std::numeric_limits<double>::infinity();
    // Only when asked for (LevelMeter::Wanted::truePeak); -inf otherwise or for silence.
    double truePeakDbtp = -std::numeric_limits<double>::infinity();
    std::optional<double> bpm;
    // The loop's length in whole 4/4 bars at bpm; none when it is not whole bars (or no tempo).
    std::optional<int> bars;
    // bpm and bars are the user's correction (LoopLevelsCache::setTempo), not the detector's.
    bool tempoCorrected = false;
    qint64 frames = 0;
    int sampleRate = 0;

    // The loop's length in seconds; 0 when its rate is unknown.
    double seconds() const { return sampleRate > 0 ? static_cast<double>(frames) / sampleRate : 0.0; }

    bool operator==(const LoopLevels&) const = default;
};

// The measurements over mono float samples (full scale +-1.0) fed block by block: one streaming
// pass, so memory stays flat however long the loop is. Loudness is filtered on a thread of its
// own while the caller reads the next block, so a pass costs about the loudness filter's time
// and not the sum of all three.
class LevelMeter {
public:
    struct Wanted {
        bool loudness = true;
        bool truePeak = false; // slow: libebur128 oversamples four times
        bool tempo = true;
    };

    // Of a long loop only the middle kTempoSeconds are given to the tempo detector; a loop
    // shorter than kTempoMinSeconds is given to it repeated (TempoEstimate says why).
    // `expectedFrames` places that stretch; 0 when unknown (then the first).
    static constexpr int kTempoSeconds = TempoEstimate::kWindowSeconds;
    static constexpr int kTempoMinSeconds = TempoEstimate::kMinSeconds;

    LevelMeter(int sampleRate, Wanted wanted, qint64 expectedFrames = 0);
    ~LevelMeter();
    LevelMeter(const LevelMeter&) = delete;
    LevelMeter& operator=(const LevelMeter&) = delete;

    // False when the sample rate cannot be measured (libebur128 refuses it).
    bool isValid() const;
    void add(const float* mono, size_t count);
    // Ends the measurement; call once.
    LoopLevels finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
