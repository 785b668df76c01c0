#pragma once

#include <QtGlobal>
#include <optional>
#include <vector>

// What a looper knows of a loop's tempo beyond the detector: the loop is a whole number of
// bars (the player closed it on the one), in 4/4. The loop's length is exact to the sample, so
// once the bar count is known the tempo follows from it far more precisely than any detector
// or hand can give it; and of a tempo and its double or half, the one that makes whole bars
// of the loop is the one the player counted.
//
// No widgets here: the window's ×2, ÷2 and tap buttons and TempoEstimate's choice call these.
namespace LoopTempo {

inline constexpr int kBeatsPerBar = 4;
// How far a tempo may lie from one that makes whole bars and still be taken for it: 1.5 %,
// about a beat in sixteen bars, well above the detector's and the tapping hand's error on the
// loops a pedal holds yet below the step between neighbouring bar counts up to about 30 bars.
inline constexpr double kWholeBarTolerance = 0.015;
// The tempi a correction may reach; outside them is no count a person plays to.
inline constexpr double kMinBpm = 30.0;
inline constexpr double kMaxBpm = 300.0;

struct Tempo {
    double bpm = 0.0;
    std::optional<int> bars; // whole 4/4 bars of the loop at bpm; none when it is not whole
    bool operator==(const Tempo&) const = default;
};

// The whole number of 4/4 bars a loop of `seconds` holds at `bpm`, when it lies within
// kWholeBarTolerance of one (at least one bar); none otherwise.
std::optional<int> wholeBars(double bpm, double seconds);

// `bpm` for a loop of `seconds`: when it makes whole bars, exactly the tempo of those bars
// (the loop's length decides the decimals); otherwise as it is, with no bar count.
Tempo fitted(double bpm, double seconds);

// Of `candidates` (tempi the beat allows equally well, in order of preference), the first that
// makes whole bars of the loop, fitted to them; when none does, the first as it is. None for an
// empty list.
std::optional<Tempo> preferWholeBars(const std::vector<double>& candidates, double seconds);

// The user's corrections of a shown tempo: twice or half the count, fitted to the loop again;
// none when that leaves kMinBpm..kMaxBpm.
std::optional<Tempo> doubled(double bpm, double seconds);
std::optional<Tempo> halved(double bpm, double seconds);

// Tap tempo: the mean interval of the taps since the last pause. A tap more than kResetMs
// after the one before starts a new count; so does a tap that is not later than the one before.
class TapTempo {
public:
    static constexpr qint64 kResetMs = 2000;
    // At most this many intervals are averaged: the last taps are the steadiest.
    static constexpr int kMaxIntervals = 8;

    // A tap at `ms` (any monotonic clock). The tempo of the taps so far, from the second tap on.
    std::optional<double> tap(qint64 ms);
    void reset();
    int taps() const { return static_cast<int>(m_taps.size()); }

private:
    std::vector<qint64> m_taps;
};

} // namespace LoopTempo
