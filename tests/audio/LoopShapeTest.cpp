// Shaping a loop: where a moved handle lands, the length of a number of bars, and the stretch
// to another tempo as a stage of the conversion (beats on the new grid, pitch kept).
#include "audio/LoopShape.h"

#include "TestSupport.h"
#include "audio/AudioConverter.h"

#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <sndfile.h>

namespace {

constexpr int kRate = 44100;
constexpr qint64 kReach = 441; // 10 ms at 44.1 kHz

std::vector<float> sineAt(double periodFrames, double offsetFrames, int frames, double amplitude = 0.8, double dc = 0.0)
{
    std::vector<float> s(static_cast<size_t>(frames));
    for (int n = 0; n < frames; ++n)
        s[static_cast<size_t>(n)]
            = static_cast<float>(dc + amplitude * std::sin(2.0 * std::numbers::pi * (n - offsetFrames) / periodFrames));
    return s;
}

struct SnapCase {
    const char* name;
    std::function<std::vector<float>()> signal;
    qint64 handle;
    qint64 expected;
};

std::vector<SnapCase> snapCases()
{
    // sin(2 pi (n - 100.5) / 441): negative at frame 100, positive at 101, so its rising
    // crossings are at 101, 542, 983...
    auto sine441 = [] { return sineAt(441.0, 100.5, 4000); };
    // A 20 Hz sine: rising crossings at 1 and 2206, falling between 1103 and 1104 (at 1103.25).
    auto sine20 = [] { return sineAt(2205.0, 0.25, 4000); };
    return {
        { "SineNearerTheEarlierCrossing", sine441, 300, 101 },
        { "SineNearerTheLaterCrossing", sine441, 330, 542 },
        { "SineOnACrossing", sine441, 542, 542 },
        { "SineOneFrameAfterACrossing", sine441, 543, 542 },
        { "SlowSineCrossingJustInReach", sine20, 442, 1 },
        // One frame further and the crossing is out of reach: the quietest frame in reach.
        { "SlowSineCrossingJustOutOfReach", sine20, 443, 2 },
        { "SlowSineNearAFallingCrossingOnly", sine20, 1000, 1103 },
        // Always positive: no crossing at all, so the trough (at 331.25 + 441 k) in reach.
        { "DcOffsetSineGoesToItsTrough", [] { return sineAt(441.0, 0.5, 4000, 0.3, 0.5); }, 250, 331 },
        { "SilenceLeavesTheHandle", [] { return std::vector<float>(4000, 0.0f); }, 1234, 1234 },
        { "BipolarClickIsACrossing",
            [] {
                std::vector<float> s(4000, 0.0f);
                s[1500] = -0.9f;
                s[1501] = 0.9f;
                return s;
            },
            1800, 1501 },
        // A positive click under the handle: off it, to the nearest silent frame.
        { "HandleOnAPositiveClickMovesOffIt",
            [] {
                std::vector<float> s(4000, 0.0f);
                for (int i = 600; i < 604; ++i)
                    s[static_cast<size_t>(i)] = 0.9f;
                return s;
            },
            601, 599 },
        { "HandleAtTheStartOfTheFile", sine441, 0, 101 },
    };
}

class SnapTest : public ::testing::TestWithParam<SnapCase> { };

TEST_P(SnapTest, HandleLandsOnTheExpectedFrame)
{
    const std::vector<float> s = GetParam().signal();
    EXPECT_EQ(LoopShape::snapInWindow(s.data(), 0, s.size(), GetParam().handle, kReach), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Signals, SnapTest, ::testing::ValuesIn(snapCases()),
    [](const ::testing::TestParamInfo<SnapCase>& info) { return std::string(info.param.name); });

// The file's mono mix decides: in a stereo file at 48 kHz whose right channel is the left one
// inverted at half its level, the mix crosses where the left channel does. The window read
// from the file lies around the handle, deep inside the file.
TEST(SelectionTest, HandlesSnapOnTheFilesMonoMix)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stereo.wav"));
    const int rate = 48000;
    // Period 480 frames (100 Hz), rising crossings at 200.5 + 480 k rounded up: 201, 681...
    const std::vector<float> left = sineAt(480.0, 200.5, rate * 3);
    std::vector<double> interleaved;
    for (const float l : left) {
        interleaved.push_back(l);
        interleaved.push_back(-0.5 * l);
    }
    ASSERT_TRUE(testsupport::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 2, interleaved));
    std::optional<LoopShape::Selection> sel = LoopShape::Selection::open(path);
    ASSERT_TRUE(sel);
    ASSERT_TRUE(sel->moveStart(480 * 100 + 201 + 150)); // nearer the crossing before
    EXPECT_EQ(sel->start(), 480 * 100 + 201);
    ASSERT_TRUE(sel->moveEnd(480 * 200 + 201 - 100)); // nearer the crossing after
    EXPECT_EQ(sel->end(), 480 * 200 + 201);
    sel->setSnap(false);
    ASSERT_TRUE(sel->moveEnd(480 * 200 + 101));
    EXPECT_EQ(sel->end(), 480 * 200 + 101);

    LoopShape::Error why;
    EXPECT_FALSE(sel->moveEnd(rate * 3 + 1, &why));
    EXPECT_EQ(why.code, LoopShape::Failure::OutOfFile);
    EXPECT_TRUE(sel->moveEnd(rate * 3)); // the very end is a place for a handle
    ASSERT_TRUE(sel->moveEnd(sel->start()));
    EXPECT_FALSE(sel->shape(&why));
    EXPECT_EQ(why.code, LoopShape::Failure::EndBeforeStart);
}

// A track of short 2 kHz clicks, one on every beat from frame 0.
std::vector<double> clickTrack(double bpm, double seconds, int rate = kRate)
{
    std::vector<double> s(static_cast<size_t>(seconds * rate), 0.0);
    const double period = 60.0 / bpm * rate;
    const int length = rate / 200; // 5 ms
    for (int k = 0;; ++k) {
        const auto start = static_cast<size_t>(std::llround(k * period));
        if (start >= s.size())
            break;
        for (int i = 0; i < length && start + static_cast<size_t>(i) < s.size(); ++i)
            s[start + static_cast<size_t>(i)]
                = 0.8 * std::sin(2.0 * std::numbers::pi * 2000.0 * i / rate) * (1.0 - double(i) / length);
    }
    return s;
}

std::vector<double> readMono(const QString& path, int* rate = nullptr)
{
    SF_INFO info {};
    SNDFILE* f = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    if (!f || info.channels != 1)
        return {};
    std::vector<double> s(static_cast<size_t>(info.frames));
    sf_readf_double(f, s.data(), info.frames);
    sf_close(f);
    if (rate)
        *rate = info.samplerate;
    return s;
}

// The first frame of each click: the first sample over the threshold after a quiet gap.
std::vector<qint64> onsets(const std::vector<double>& s, int rate)
{
    std::vector<qint64> found;
    qint64 last = -rate;
    for (size_t i = 0; i < s.size(); ++i) {
        if (std::fabs(s[i]) > 0.1 && static_cast<qint64>(i) - last > rate / 10) {
            found.push_back(static_cast<qint64>(i));
            last = static_cast<qint64>(i);
        }
    }
    return found;
}

TEST(FitTest, FourBarsOfAClickTrack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clicks.wav"));
    ASSERT_TRUE(testsupport::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_24, kRate, 1, clickTrack(120, 10)));
    std::optional<LoopShape::Selection> sel = LoopShape::Selection::open(path);
    ASSERT_TRUE(sel);
    sel->setSnap(false);
    ASSERT_TRUE(sel->fitToBars(120, 4, 4));
    EXPECT_EQ(sel->end() - sel->start(), 4 * 4 * kRate / 2); // 16 beats of half a second
    ASSERT_TRUE(sel->fitToBars(120, 3, 2));
    EXPECT_EQ(sel->end(), 6 * kRate / 2);
    // Snapped, the end moves to the click's first rising crossing: a 2 kHz click starts at
    // zero and rises, so it crosses upwards one period (22.05 frames) into it.
    sel->setSnap(true);
    ASSERT_TRUE(sel->fitToBars(120, 4, 4));
    EXPECT_EQ(sel->end(), 4 * 4 * kRate / 2 + 23);

    LoopShape::Error why;
    EXPECT_FALSE(sel->fitToBars(120, 4, 6, &why)); // 12 s of a 10 s file
    EXPECT_EQ(why.code, LoopShape::Failure::OutOfFile);
    for (const double bpm : { 0.0, -120.0, std::nan(""), std::numeric_limits<double>::infinity() }) {
        EXPECT_FALSE(sel->fitToBars(bpm, 4, 4, &why)) << bpm;
        EXPECT_EQ(why.code, LoopShape::Failure::NoTempo) << bpm;
    }
}

struct StretchCase {
    const char* name;
    int sourceRate;
    TimeStretch::Engine engine;
    // How far a pure tone may move. R2 (Rubber Band's own offline R2, called directly, does the
    // same) holds a 440 Hz tone only within about 7 cents; R3 within a hundredth of one.
    double maxCents;
};

class StretchTest : public ::testing::TestWithParam<StretchCase> {
protected:
    // Converts `samples` (at the case's rate) with the selection of all of it stretched from
    // 100 to 120 BPM; the result's samples.
    std::vector<double> stretched(const std::vector<double>& samples)
    {
        const QString in = dir.filePath(QStringLiteral("in.wav"));
        const QString out = dir.filePath(QStringLiteral("out.wav"));
        if (!testsupport::writeSound(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, GetParam().sourceRate, 1, samples))
            return {};
        AudioConverter::Options options;
        AudioConverter::Shape shape;
        shape.start = 0;
        shape.end = static_cast<qint64>(samples.size());
        shape.timeRatio = 100.0 / 120.0;
        shape.engine = GetParam().engine;
        options.shape = shape;
        const AudioConverter::Result r = AudioConverter::convert(in, out, options);
        EXPECT_TRUE(r.ok()) << r.error.toStdString();
        int rate = 0;
        std::vector<double> result = readMono(out, &rate);
        EXPECT_EQ(rate, kRate);
        const qint64 expected
            = std::llround(std::llround(samples.size() * 100.0 / 120.0) * double(kRate) / GetParam().sourceRate);
        EXPECT_NEAR(static_cast<double>(result.size()), static_cast<double>(expected), 2.0);
        return result;
    }
    QTemporaryDir dir;
};

// A 440 Hz tone stays at 440 Hz (within a cent with the finer engine): its frequency from the rising zero crossings
// (placed between samples by linear interpolation) over the middle two seconds.
TEST_P(StretchTest, SineKeepsItsPitch)
{
    std::vector<double> tone;
    for (const float v : sineAt(GetParam().sourceRate / 440.0, 0.3, GetParam().sourceRate * 6, 0.5))
        tone.push_back(v);
    const std::vector<double> out = stretched(tone);
    ASSERT_GT(out.size(), static_cast<size_t>(kRate * 4));
    const size_t from = out.size() / 2 - kRate;
    const size_t to = out.size() / 2 + kRate;
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (size_t i = from; i < to; ++i) {
        if (out[i - 1] < 0.0 && out[i] >= 0.0) {
            const double at = static_cast<double>(i - 1) + out[i - 1] / (out[i - 1] - out[i]);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    ASSERT_GT(crossings, 800);
    const double hz = (crossings - 1) / ((last - first) / kRate);
    EXPECT_LT(std::fabs(1200.0 * std::log2(hz / 440.0)), GetParam().maxCents) << hz << " Hz";
}

// Clicks at 100 BPM come out on the 120 BPM grid within a millisecond. The finer engine only:
// the faster one (R2) smears a click's start over several milliseconds, the rubberband tool's
// R2 as much.
TEST_P(StretchTest, ClicksLandOnTheNewGrid)
{
    if (GetParam().engine != TimeStretch::Engine::Finer)
        GTEST_SKIP() << "R2 places a click's start only within about 8 ms";
    const std::vector<double> out = stretched(clickTrack(100, 12, GetParam().sourceRate));
    const std::vector<qint64> found = onsets(out, kRate);
    ASSERT_EQ(found.size(), 20u); // 12 s at 100 BPM: 20 beats, in 10 s at 120
    for (size_t k = 0; k < found.size(); ++k) {
        const double expected = static_cast<double>(k) * kRate / 2.0;
        EXPECT_LE(std::fabs(static_cast<double>(found[k]) - expected), kRate / 1000.0) << "beat " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, StretchTest,
    ::testing::Values(StretchCase { "Finer44k", kRate, TimeStretch::Engine::Finer, 1.0 },
        StretchCase { "Finer48kResampled", 48000, TimeStretch::Engine::Finer, 1.0 },
        StretchCase { "Faster44k", kRate, TimeStretch::Engine::Faster, 10.0 }),
    [](const ::testing::TestParamInfo<StretchCase>& info) { return std::string(info.param.name); });

} // namespace
