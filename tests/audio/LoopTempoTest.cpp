#include "audio/LoopTempo.h"

#include "audio/LevelMeter.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Half the pedal's rate: every timbre below lies well under its Nyquist frequency, and the
// table's loops cost half the samples.
constexpr int kRate = 22050;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// One hit of a timbre, `t` seconds after its start; `beat` is the beat's length in seconds.
using Hit = std::function<double(double t, double beat)>;

struct Timbre {
    const char* name;
    double seconds; // how long one hit lasts at most
    Hit hit;
};

// A deterministic white noise: the table gives the same loops on every run.
double noise(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / static_cast<double>(1u << 23) - 1.0;
}

const Timbre kClick { "Click", 0.015, [](double t, double) { return 0.5 * std::sin(kTwoPi * 1000.0 * t); } };
// A kick: a sine falling from 120 to 50 Hz, dying away in about a tenth of a second.
const Timbre kKick { "Kick", 0.25, [](double t, double) {
                        const double phase = kTwoPi * (50.0 * t + 70.0 / 25.0 * (1.0 - std::exp(-25.0 * t)));
                        return 0.8 * std::exp(-t * 18.0) * std::sin(phase);
                    } };
// A closed hi-hat: bright noise (the difference of white noise) for a few tens of ms.
const Timbre kHats { "Hats", 0.06, [](double t, double) {
                        static uint32_t state = 1;
                        static double last = 0.0;
                        const double n = noise(state);
                        const double bright = n - last;
                        last = n;
                        return 0.3 * std::exp(-t * 60.0) * bright;
                    } };
// A bass pulse: a low A on every beat, held for most of it and let go before the next.
const Timbre kBass { "Bass", 2.0, [](double t, double beat) {
                        const double held = 0.8 * beat;
                        if (t >= held)
                            return 0.0;
                        const double env = std::min({ 1.0, t / 0.005, (held - t) / 0.02 }) * std::exp(-t * 3.0);
                        return 0.6 * env * (std::sin(kTwoPi * 55.0 * t) + 0.3 * std::sin(kTwoPi * 110.0 * t));
                    } };

// `bars` bars of 4/4 at `bpm`, a hit on every beat, as a loop the pedal would hold: it ends
// exactly where the next bar would begin.
std::vector<float> loopOf(const Timbre& timbre, double bpm, int bars)
{
    const double beat = 60.0 / bpm;
    const auto frames = static_cast<size_t>(std::llround(bars * LoopTempo::kBeatsPerBar * beat * kRate));
    std::vector<float> out(frames, 0.0f);
    for (int b = 0; b < bars * LoopTempo::kBeatsPerBar; ++b) {
        const auto start = static_cast<size_t>(std::llround(b * beat * kRate));
        const auto length = static_cast<size_t>(std::min(timbre.seconds, beat) * kRate);
        for (size_t i = 0; i < length && start + i < frames; ++i)
            out[start + i] += static_cast<float>(timbre.hit(static_cast<double>(i) / kRate, beat));
    }
    return out;
}

struct TempoCase {
    const Timbre* timbre;
    double bpm;
    int bars;
};

void PrintTo(const TempoCase& c, std::ostream* os)
{
    *os << c.timbre->name << " at " << c.bpm << " BPM, " << c.bars << " bars";
}

std::string caseName(const ::testing::TestParamInfo<TempoCase>& info)
{
    return std::string(info.param.timbre->name) + "_" + std::to_string(static_cast<int>(info.param.bpm)) + "Bpm_"
        + std::to_string(info.param.bars) + "Bars";
}

// Every timbre at every tempo and every length: the tempo within a BPM and the bars counted.
std::vector<TempoCase> allCases()
{
    std::vector<TempoCase> cases;
    for (const Timbre* timbre : { &kClick, &kKick, &kHats, &kBass })
        for (double bpm : { 70.0, 75.0, 90.0, 100.0, 120.0, 140.0, 160.0 })
            for (int bars : { 1, 2, 4, 8 })
                cases.push_back({ timbre, bpm, bars });
    return cases;
}

class GeneratedLoopTempo : public ::testing::TestWithParam<TempoCase> { };

TEST_P(GeneratedLoopTempo, TempoAndBarsAreFound)
{
    const TempoCase& c = GetParam();
    const std::vector<float> loop = loopOf(*c.timbre, c.bpm, c.bars);
    LevelMeter meter(kRate, LevelMeter::Wanted { false, false, true }, static_cast<qint64>(loop.size()));
    meter.add(loop.data(), loop.size());
    const LoopLevels levels = meter.finish();
    ASSERT_TRUE(levels.bpm.has_value()) << "no beat found";
    EXPECT_NEAR(*levels.bpm, c.bpm, 1.0);
    EXPECT_EQ(levels.bars, std::optional<int>(c.bars));
}

INSTANTIATE_TEST_SUITE_P(Loops, GeneratedLoopTempo, ::testing::ValuesIn(allCases()), caseName);

// What has no beat gets no tempo, however the detector answers it: nothing that rises (a held
// tone, a slow swell) or rises that do not repeat (noise, one lone hit).
TEST(LoopTempoBeatTest, WhatHasNoBeatGetsNoTempo)
{
    struct Case {
        const char* what;
        std::function<double(size_t i)> sample;
    };
    uint32_t state = 7;
    const Case cases[] = {
        { "silence", [](size_t) { return 0.0; } },
        { "a held bass note", [](size_t i) { return 0.5 * std::sin(kTwoPi * 55.0 * static_cast<double>(i) / kRate); } },
        { "white noise", [&state](size_t) { return 0.3 * noise(state); } },
        { "a swell over two seconds",
            [](size_t i) {
                const double t = static_cast<double>(i) / kRate;
                return 0.5 * (0.5 - 0.5 * std::cos(kTwoPi * t / 2.0)) * std::sin(kTwoPi * 220.0 * t);
            } },
        { "one hit in eight seconds",
            [](size_t i) { return i < 400 ? 0.5 * std::sin(kTwoPi * 1000.0 * static_cast<double>(i) / kRate) : 0.0; } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> loop(8 * kRate);
        for (size_t i = 0; i < loop.size(); ++i)
            loop[i] = static_cast<float>(c.sample(i));
        LevelMeter meter(kRate, LevelMeter::Wanted { false, false, true }, static_cast<qint64>(loop.size()));
        meter.add(loop.data(), loop.size());
        const LoopLevels levels = meter.finish();
        EXPECT_FALSE(levels.bpm.has_value()) << *levels.bpm;
        EXPECT_FALSE(levels.bars.has_value());
    }
}

} // namespace

namespace {

// Tap tempo: the mean of the intervals since the last pause; a pause of over two seconds (or a
// clock that does not go forward) starts a new count.
TEST(TapTempoTest, TheTapsIntervalsAreAveraged)
{
    struct Case {
        const char* what;
        std::vector<qint64> taps; // ms
        std::optional<double> bpm;
    };
    const Case cases[] = {
        { "one tap is no tempo yet", { 1000 }, std::nullopt },
        { "two taps half a second apart", { 1000, 1500 }, 120.0 },
        { "uneven taps averaged", { 0, 590, 1210, 1800 }, 100.0 },
        { "a pause starts again", { 0, 400, 800, 3000, 3600 }, 100.0 },
        { "a pause of exactly two seconds still counts", { 0, 2000 }, 30.0 },
        { "a pause after the last tap leaves one tap", { 0, 500, 2600 }, std::nullopt },
        { "a clock going back starts again", { 5000, 5500, 4000, 4750 }, 80.0 },
        { "only the last eight intervals count", { 0, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500, 5000 }, 120.0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopTempo::TapTempo tap;
        std::optional<double> bpm;
        for (qint64 ms : c.taps)
            bpm = tap.tap(ms);
        ASSERT_EQ(bpm.has_value(), c.bpm.has_value());
        if (bpm) {
            EXPECT_NEAR(*bpm, *c.bpm, 1e-9);
        }
    }
}

// The corrections and the bars: a tempo near whole bars of the loop is fitted to them exactly;
// ×2 and ÷2 are fitted again and stay in the range a person plays.
TEST(LoopTempoTest, CorrectionsAreFittedToWholeBars)
{
    // 4 bars at 75 BPM: 12.8 s.
    constexpr double kLoop = 12.8;
    EXPECT_EQ(LoopTempo::fitted(75.6, kLoop), (LoopTempo::Tempo { 75.0, 4 })) << "within 1.5 %";
    EXPECT_EQ(LoopTempo::fitted(77.0, kLoop), (LoopTempo::Tempo { 77.0, std::nullopt })) << "2.7 % off";
    EXPECT_EQ(LoopTempo::doubled(75.0, kLoop), (LoopTempo::Tempo { 150.0, 8 }));
    EXPECT_EQ(LoopTempo::halved(75.0, kLoop), (LoopTempo::Tempo { 37.5, 2 }));
    EXPECT_FALSE(LoopTempo::halved(37.5, kLoop)) << "18.75 BPM is below the range";
    EXPECT_FALSE(LoopTempo::halved(50.0, kLoop)) << "25 BPM is below the range";
    EXPECT_FALSE(LoopTempo::doubled(160.0, kLoop)) << "320 BPM is above it";
    // One bar at 100 BPM halved is half a bar: a tempo without a bar count.
    EXPECT_EQ(LoopTempo::halved(100.0, 2.4), (LoopTempo::Tempo { 50.0, std::nullopt }));
    // Of the beat's equals, the one that makes whole bars; else the first as it is.
    // One bar at 75 BPM (3.2 s): 150 is two bars, 75 one; the first that is whole is taken.
    EXPECT_EQ(LoopTempo::preferWholeBars({ 150.0, 75.0 }, 3.2), (LoopTempo::Tempo { 150.0, 2 }));
    EXPECT_EQ(LoopTempo::preferWholeBars({ 133.0, 100.0 }, 2.4), (LoopTempo::Tempo { 100.0, 1 }));
    EXPECT_EQ(LoopTempo::preferWholeBars({ 133.0 }, 2.4), (LoopTempo::Tempo { 133.0, std::nullopt }));
    EXPECT_FALSE(LoopTempo::preferWholeBars({}, 2.4));
}

} // namespace
