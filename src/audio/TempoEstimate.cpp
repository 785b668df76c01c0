#include "TempoEstimate.h"

#include "platform/Logging.h"

#include <algorithm>
#include <cmath>
#include <soundtouch/BPMDetect.h>

namespace {

// The detector's answers outside this range are no tempo a loop is played at (it answers 0
// when it finds no peak at all).
constexpr double kMinBpm = 30.0;
constexpr double kMaxBpm = 300.0;

// The onset envelope: energy per 10 ms hop, smoothed over four hops (40 ms: two periods of a
// low bass note, so a held one does not ripple), in dB above a floor far below any recording's
// noise; a rise of less than kMinOnsetDb anywhere is no beat, however regular.
constexpr int kHopsPerSecond = 100;
constexpr int kSmoothHops = 4;
constexpr double kFloorEnergy = 1e-10;
constexpr double kMinOnsetDb = 3.0;
// Rises smaller than this are the ripple of a held low note against the hops, not onsets: left
// in, their pattern repeats as regularly as a beat.
constexpr double kMinRiseDb = 1.0;
// A faster count is the beat when the envelope repeats at its period at least this share as
// strongly as at the strongest count's.
constexpr double kFasterShare = 0.6;

// Up to this many bars a loop's whole-bar tempi are candidates of their own.
constexpr int kMaxShortLoopBars = 8;

// What lies outside this range is the same beat at twice or half the count.
constexpr double kFoldLowBpm = 66.0;
constexpr double kFoldHighBpm = 180.0;

double folded(double bpm)
{
    while (bpm < kFoldLowBpm)
        bpm *= 2.0;
    while (bpm >= kFoldHighBpm)
        bpm /= 2.0;
    return bpm;
}

} // namespace

TempoEstimate::TempoEstimate(int sampleRate, qint64 expectedFrames)
    : m_sampleRate(sampleRate)
{
    const qint64 window = static_cast<qint64>(kWindowSeconds) * std::max(sampleRate, 0);
    m_windowStart = expectedFrames > window ? (expectedFrames - window) / 2 : 0;
    m_windowEnd = m_windowStart + window;
    if (sampleRate <= 0)
        return;
    m_hop = std::max(1, sampleRate / kHopsPerSecond);
    m_detector = std::make_unique<soundtouch::BPMDetect>(1, sampleRate);
    const qint64 minimum = static_cast<qint64>(kMinSeconds) * sampleRate;
    m_repeat = expectedFrames > 0 && expectedFrames < minimum;
    if (m_repeat)
        m_shortLoop.reserve(static_cast<size_t>(expectedFrames));
}

TempoEstimate::~TempoEstimate() = default;

void TempoEstimate::feed(const float* mono, int count)
{
    m_rectified.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const float s = mono[i];
        m_rectified[static_cast<size_t>(i)] = std::fabs(s);
        m_hopSum += static_cast<double>(s) * static_cast<double>(s);
        if (++m_hopFill == m_hop) {
            m_hopEnergy.push_back(static_cast<float>(m_hopSum / m_hop));
            m_hopSum = 0.0;
            m_hopFill = 0;
        }
    }
    m_detector->inputSamples(m_rectified.data(), count);
}

void TempoEstimate::add(const float* mono, size_t count)
{
    if (!m_detector)
        return;
    const qint64 from = std::max(m_fed, m_windowStart);
    const qint64 to = std::min(m_fed + static_cast<qint64>(count), m_windowEnd);
    if (from < to) {
        const float* stretch = mono + (from - m_fed);
        const auto n = static_cast<int>(to - from);
        feed(stretch, n);
        if (m_repeat && m_shortLoop.size() + static_cast<size_t>(n) <= m_shortLoop.capacity())
            m_shortLoop.insert(m_shortLoop.end(), stretch, stretch + n);
    }
    m_fed += static_cast<qint64>(count);
}

// The autocorrelation of the onset envelope (its mean taken away) at the period of `bpm`, as a
// share of its power: 1 when every onset recurs one period later, about 0 when none does. A
// period rarely falls on a whole hop, so the best of the hops around it counts.
double TempoEstimate::strengthAt(double bpm) const
{
    const auto n = static_cast<qint64>(m_onsets.size());
    if (n < 4 || bpm <= 0.0)
        return 0.0;
    double mean = 0.0;
    for (double o : m_onsets)
        mean += o;
    mean /= static_cast<double>(n);
    double power = 0.0;
    for (double o : m_onsets)
        power += (o - mean) * (o - mean);
    if (power <= 0.0)
        return 0.0;
    const double hopsPerSecond = static_cast<double>(m_sampleRate) / m_hop;
    const double lag = 60.0 * hopsPerSecond / bpm;
    double best = -1.0;
    for (auto k = static_cast<qint64>(std::floor(lag)) - 1; k <= static_cast<qint64>(std::ceil(lag)) + 1; ++k) {
        if (k < 1 || k >= n / 2)
            continue;
        double sum = 0.0;
        for (qint64 i = 0; i + k < n; ++i)
            sum += (m_onsets[static_cast<size_t>(i)] - mean) * (m_onsets[static_cast<size_t>(i + k)] - mean);
        // Scaled to the whole length, as if the envelope went on past its end.
        best = std::max(best, sum / power * static_cast<double>(n) / static_cast<double>(n - k));
    }
    return best;
}

std::optional<LoopTempo::Tempo> TempoEstimate::finish()
{
    if (!m_detector)
        return std::nullopt;
    const qint64 minimum = static_cast<qint64>(kMinSeconds) * m_sampleRate;
    if (m_repeat && !m_shortLoop.empty()) {
        for (qint64 given = m_fed; given < minimum; given += static_cast<qint64>(m_shortLoop.size()))
            feed(m_shortLoop.data(), static_cast<int>(m_shortLoop.size()));
    }

    m_onsets.clear();
    double maxOnset = 0.0;
    double previous = 0.0;
    double smoothed = 0.0;
    for (size_t i = 0; i < m_hopEnergy.size(); ++i) {
        smoothed += m_hopEnergy[i];
        if (i >= static_cast<size_t>(kSmoothHops))
            smoothed -= m_hopEnergy[i - kSmoothHops];
        const auto span = static_cast<double>(std::min(i + 1, static_cast<size_t>(kSmoothHops)));
        const double level = 10.0 * std::log10(std::max(smoothed, 0.0) / span + kFloorEnergy);
        const double step = i == 0 ? 0.0 : level - previous;
        const double rise = step >= kMinRiseDb ? step : 0.0;
        previous = level;
        m_onsets.push_back(rise);
        maxOnset = std::max(maxOnset, rise);
    }
    if (maxOnset < kMinOnsetDb)
        return std::nullopt;

    const double detected = static_cast<double>(m_detector->getBpm());
    double counted = 0.0;
    if (detected >= kMinBpm && detected <= kMaxBpm) {
        counted = detected;
    } else {
        // The detector found no peak: the envelope's own strongest period in the fold range.
        double best = 0.0;
        for (double bpm = kFoldLowBpm; bpm < kFoldHighBpm; bpm += 0.5) {
            if (const double s = strengthAt(bpm); s > best) {
                best = s;
                counted = bpm;
            }
        }
    }
    if (counted <= 0.0)
        return std::nullopt;

    // The detector's count and the counts it mistakes for the beat (every other or every third
    // beat, or a pulse three to two), each with its octaves in the fold range.
    std::vector<std::pair<double, double>> scored; // tempo, strength
    for (const double ratio : { 1.0, 3.0, 1.0 / 3.0, 1.5, 2.0 / 3.0 }) {
        const double base = folded(counted * ratio);
        for (const double bpm : { base / 2.0, base, base * 2.0 }) {
            if (bpm < kFoldLowBpm || bpm >= kFoldHighBpm)
                continue;
            const bool known = std::any_of(
                scored.begin(), scored.end(), [bpm](const auto& c) { return std::fabs(c.first - bpm) < 0.01 * bpm; });
            if (!known)
                scored.emplace_back(bpm, strengthAt(bpm));
        }
    }
    // A short loop's whole-bar tempi too: where every step of a pattern is alike (an even run of
    // sixteenths) the envelope repeats at many counts equally, and the detector may lock on one
    // that is no bar of the loop.
    const double seconds = static_cast<double>(m_fed) / m_sampleRate;
    for (int bars = 1; bars <= kMaxShortLoopBars; ++bars) {
        const double bpm = bars * 60.0 * LoopTempo::kBeatsPerBar / seconds;
        const bool known = std::any_of(
            scored.begin(), scored.end(), [bpm](const auto& c) { return std::fabs(c.first - bpm) < 0.01 * bpm; });
        if (bpm >= kFoldLowBpm && bpm < kFoldHighBpm && !known)
            scored.emplace_back(bpm, strengthAt(bpm));
    }
    double strongest = 0.0;
    for (const auto& c : scored)
        strongest = std::max(strongest, c.second);
    qCDebug(lcAudio) << "tempo: detector" << detected << "strongest" << strongest << "max onset" << maxOnset;
    if (strongest < kMinBeatStrength)
        return std::nullopt;
    // Every pulse of the faster count is there when it repeats nearly as strongly as the
    // strongest: it is the beat, and the slower ones count every other or every third of it.
    std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<double> candidates;
    for (const auto& c : scored)
        if (c.second >= kFasterShare * strongest)
            candidates.push_back(c.first);
    return LoopTempo::preferWholeBars(candidates, seconds);
}
