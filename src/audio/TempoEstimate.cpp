#include "TempoEstimate.h"

#include <algorithm>
#include <cmath>
#include <soundtouch/BPMDetect.h>

namespace {

// The detector's answers outside this range are no tempo a loop is played at (it answers 0
// when it finds no peak at all).
constexpr double kMinBpm = 30.0;
constexpr double kMaxBpm = 300.0;

// Between the quieter and the louder short frames (10th and 90th percentile) of a loop with
// beats lie at least kMinBeatRangeDb; a held note or a drone lies within a fraction of a dB,
// noise within about one.
constexpr int kEnvelopeFrame = 1024;
constexpr double kMinBeatRangeDb = 3.0;

bool hasBeats(std::vector<float> energy)
{
    if (energy.size() < 8)
        return false;
    std::sort(energy.begin(), energy.end());
    const double low = energy[energy.size() / 10];
    const double high = energy[energy.size() * 9 / 10];
    if (high <= 0.0)
        return false;
    return low <= 0.0 || 10.0 * std::log10(high / low) >= kMinBeatRangeDb;
}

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
    m_detector = std::make_unique<soundtouch::BPMDetect>(1, sampleRate);
    const qint64 minimum = static_cast<qint64>(kMinSeconds) * sampleRate;
    m_repeat = expectedFrames > 0 && expectedFrames < minimum;
    if (m_repeat)
        m_shortLoop.reserve(static_cast<size_t>(expectedFrames));
}

TempoEstimate::~TempoEstimate() = default;

void TempoEstimate::add(const float* mono, size_t count)
{
    if (!m_detector)
        return;
    const qint64 from = std::max(m_fed, m_windowStart);
    const qint64 to = std::min(m_fed + static_cast<qint64>(count), m_windowEnd);
    if (from < to) {
        const float* stretch = mono + (from - m_fed);
        const auto n = static_cast<int>(to - from);
        m_detector->inputSamples(stretch, n);
        if (m_repeat && m_shortLoop.size() + static_cast<size_t>(n) <= m_shortLoop.capacity())
            m_shortLoop.insert(m_shortLoop.end(), stretch, stretch + n);
        for (int i = 0; i < n; ++i) {
            m_frameSum += static_cast<double>(stretch[i]) * static_cast<double>(stretch[i]);
            if (++m_frameFill == kEnvelopeFrame) {
                m_frameEnergy.push_back(static_cast<float>(m_frameSum));
                m_frameSum = 0.0;
                m_frameFill = 0;
            }
        }
    }
    m_fed += static_cast<qint64>(count);
}

std::optional<double> TempoEstimate::finish()
{
    if (!m_detector)
        return std::nullopt;
    const qint64 minimum = static_cast<qint64>(kMinSeconds) * m_sampleRate;
    if (m_repeat && !m_shortLoop.empty()) {
        for (qint64 given = m_fed; given < minimum; given += static_cast<qint64>(m_shortLoop.size()))
            m_detector->inputSamples(m_shortLoop.data(), static_cast<int>(m_shortLoop.size()));
    }
    const double bpm = static_cast<double>(m_detector->getBpm());
    if (bpm >= kMinBpm && bpm <= kMaxBpm && hasBeats(m_frameEnergy))
        return folded(bpm);
    return std::nullopt;
}
