/*
 * Ties a loop's tempo to its length. wholeBars() decides whether a tempo comes close enough to a
 * whole bar count, fitted() then derives the tempo from that count, and the choice among
 * candidates, doubling and halving all build on these two. TapTempo stands apart and averages tap
 * times.
 */
#include "LoopTempo.h"

#include <cmath>

namespace LoopTempo {

std::optional<int> wholeBars(double bpm, double seconds)
{
    if (!std::isfinite(bpm) || !std::isfinite(seconds) || bpm <= 0.0 || seconds <= 0.0)
        return std::nullopt;
    const double bars = seconds * bpm / (60.0 * kBeatsPerBar);
    const double whole = std::round(bars);
    // The upper bound keeps the cast to int in range.
    if (whole < 1.0 || whole > 1e6)
        return std::nullopt;
    // At 119 BPM, 8 s hold 3.97 bars, rounded to 4. Four bars need 120 BPM, and 1 is within 1.5 %
    // of 119, so the answer is 4.
    const double exact = whole * 60.0 * kBeatsPerBar / seconds;
    if (std::fabs(exact - bpm) > kWholeBarTolerance * bpm)
        return std::nullopt;
    return static_cast<int>(whole);
}

Tempo fitted(double bpm, double seconds)
{
    Tempo t;
    t.bpm = bpm;
    t.bars = wholeBars(bpm, seconds);
    if (t.bars)
        t.bpm = *t.bars * 60.0 * kBeatsPerBar / seconds;
    return t;
}

std::optional<Tempo> preferWholeBars(const std::vector<double>& candidates, double seconds)
{
    if (candidates.empty())
        return std::nullopt;
    for (double bpm : candidates) {
        if (wholeBars(bpm, seconds))
            return fitted(bpm, seconds);
    }
    return Tempo { candidates.front(), std::nullopt };
}

namespace {

    std::optional<Tempo> scaled(double bpm, double factor, double seconds)
    {
        const double to = bpm * factor;
        if (!std::isfinite(to) || to < kMinBpm || to > kMaxBpm)
            return std::nullopt;
        return fitted(to, seconds);
    }

} // namespace

std::optional<Tempo> doubled(double bpm, double seconds)
{
    return scaled(bpm, 2.0, seconds);
}

std::optional<Tempo> halved(double bpm, double seconds)
{
    return scaled(bpm, 0.5, seconds);
}

std::optional<double> TapTempo::tap(qint64 ms)
{
    if (!m_taps.empty() && (ms <= m_taps.back() || ms - m_taps.back() > kResetMs))
        m_taps.clear();
    m_taps.push_back(ms);
    // Eight intervals need nine taps.
    if (m_taps.size() > static_cast<size_t>(kMaxIntervals) + 1)
        m_taps.erase(m_taps.begin());
    if (m_taps.size() < 2)
        return std::nullopt;
    // The mean interval is the span over the count of intervals.
    const double mean = static_cast<double>(m_taps.back() - m_taps.front()) / static_cast<double>(m_taps.size() - 1);
    // Taps strictly increase, so the mean is above zero; 500 ms gives 120 BPM.
    return 60000.0 / mean;
}

void TapTempo::reset()
{
    m_taps.clear();
}

} // namespace LoopTempo
