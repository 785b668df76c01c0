/*
 * Measures loops whose levels and tempo are known beforehand, because the samples are computed
 * here, and then tests the cache that keeps such measurements. appendSine and clickTrack build the
 * signals and writeLoop stores them in the pedal's format for LoopAnalysis to read. Two tables
 * cover loudness and tempo; single tests cover refused files, cancelling, gain and imported
 * sources. The cache tests share one loop and one cache path, and often use a second cache object
 * in the role of the next process. A cached entry counts only while the loop's size and
 * modification time are the same.
 */
#include "audio/LoopAnalysis.h"

#include "TestSupport.h"
#include "audio/AudioSource.h"
#include "audio/LoopLevelsCache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <sndfile.h>
#include <unistd.h>

using testsupport::writeAll;
using testsupport::writeSound;

namespace {

// Used both to compute the signals and to write the files; the two must agree, or tones and tempos
// would shift.
constexpr int kRate = 44100;
constexpr double kInf = std::numeric_limits<double>::infinity();

// A 1 kHz-ish tone at `dbfs` peak for `seconds`, appended to `out` (the EBU tones are 1 kHz; the
// full-scale test tone is 997 Hz so that its samples do not repeat over a short cycle).
void appendSine(std::vector<double>& out, double freq, double dbfs, double seconds)
{
    // Decibels to a factor: 0 dBFS gives 1.0 and -6 dBFS about 0.501.
    const double amplitude = std::pow(10.0, dbfs / 20.0);
    // The phase runs on from the samples already there, so a second passage at the same frequency
    // joins the first without a jump that could add to the measured peak.
    const auto start = out.size();
    // Half a sample is added to round to the nearest count, as a product such as 20.1 times 44100
    // may come out just below the whole number and would be cut to one sample less.
    const auto n = static_cast<size_t>(seconds * kRate + 0.5);
    for (size_t i = 0; i < n; ++i)
        out.push_back(amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(start + i) / kRate));
}

// A click track: a short low thump (what a kick gives the detector) on every beat.
std::vector<double> clickTrack(double bpm, double seconds)
{
    std::vector<double> out(static_cast<size_t>(seconds * kRate), 0.0);
    // Samples from one beat to the next, 22050 at 120 BPM. It stays a double, and only each
    // thump's start is cut to a whole sample, so rounding does not add up over the track.
    const double period = 60.0 / bpm * kRate;
    for (double at = 0.0; at < static_cast<double>(out.size()); at += period) {
        const auto s = static_cast<size_t>(at);
        // A thump lasts 4410 samples, 0.1 seconds, well inside the 18900 between beats at 140 BPM,
        // the fastest tempo used here. The second condition cuts the last one off at the track's
        // end.
        for (size_t i = 0; i < 4410 && s + i < out.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            // The decay brings the 80 Hz tone down to a twentieth of its start by the end of the
            // thump, so stopping there adds hardly any click.
            out[s + i] += 0.8 * std::exp(-t * 30.0) * std::sin(2.0 * std::numbers::pi * 80.0 * t);
        }
    }
    return out;
}

// The pedal's own format: mono 32-bit integer PCM at 44.1 kHz.
bool writeLoop(const QString& path, const std::vector<double>& samples)
{
    return writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_32, kRate, 1, samples);
}

// The signal is a function and not a vector, so the samples, up to 80 seconds of them, are
// computed when a case runs instead of when the table is set up.
struct LevelCase {
    const char* name;
    std::function<std::vector<double>()> signal;
    double peakDbfs; // -inf for silence
    double lufs; // -inf for silence
};

// The EBU Tech 3341 tones are stated for two channels carrying the same tone; the pedal's loop
// holds one, which measures 3.01 LU lower (BS.1770 sums the channels' energies).
constexpr double kOneChannel = -3.0103;

// Each case carries its own signal and expected values, so the test body below is the same for all
// of them.
class LoopLevelsTable : public ::testing::TestWithParam<LevelCase> { };

TEST_P(LoopLevelsTable, PeakAndLoudnessOfKnownSignals)
{
    const LevelCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("LOOPER.WAV"));
    ASSERT_TRUE(writeLoop(path, c.signal()));
    const LoopAnalysis::Result r = LoopAnalysis::analyseLoop(path);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_FALSE(std::isnan(r.levels.peakDbfs));
    EXPECT_FALSE(std::isnan(r.levels.loudnessLufs));
    // Silence needs an exact comparison: the difference of two infinities is NaN, which lies
    // within no tolerance.
    if (std::isinf(c.peakDbfs)) {
        EXPECT_EQ(r.levels.peakDbfs, -kInf);
    } else {
        EXPECT_NEAR(r.levels.peakDbfs, c.peakDbfs, 0.01);
    }
    // Asked separately from the peak, since a loop can have a finite peak and no loudness, as in
    // the case that is too short.
    if (std::isinf(c.lufs)) {
        EXPECT_EQ(r.levels.loudnessLufs, -kInf);
    } else {
        EXPECT_NEAR(r.levels.loudnessLufs, c.lufs, 0.1);
    }
    // What a person reads: never "nan", silence as "-inf".
    EXPECT_NE(LoopAnalysis::levelText(r.levels.peakDbfs), QStringLiteral("nan"));
    if (std::isinf(c.peakDbfs)) {
        EXPECT_EQ(LoopAnalysis::levelText(r.levels.peakDbfs), QStringLiteral("-inf"));
    }
}

// The expected loudness is that of one channel. A full-scale 997 Hz sine measures -3.01 LUFS
// there, and the EBU cases are lowered by kOneChannel for the same reason. The peak is that of the
// loudest passage and needs no such correction.
INSTANTIATE_TEST_SUITE_P(Signals, LoopLevelsTable,
    ::testing::Values(LevelCase { "Silence", [] { return std::vector<double>(5 * kRate, 0.0); }, -kInf, -kInf },
        LevelCase { "FullScale997HzSine",
            [] {
                std::vector<double> s;
                appendSine(s, 997.0, 0.0, 5.0);
                return s;
            },
            0.0, -3.01 },
        LevelCase { "Ebu3341Case1_Minus23",
            [] {
                std::vector<double> s;
                appendSine(s, 1000.0, -23.0, 20.0);
                return s;
            },
            -23.0, -23.0 + kOneChannel },
        LevelCase { "Ebu3341Case2_Minus33",
            [] {
                std::vector<double> s;
                appendSine(s, 1000.0, -33.0, 20.0);
                return s;
            },
            -33.0, -33.0 + kOneChannel },
        LevelCase { "Ebu3341Case3_RelativeGate",
            [] {
                // The mean over all 80 seconds is about 1.2 LU below the loud passage, and the
                // relative gate lies 10 LU below that mean. The quiet passages are 13 LU down, so
                // they fall under the gate and only the loud minute counts.
                std::vector<double> s;
                appendSine(s, 1000.0, -36.0, 10.0);
                appendSine(s, 1000.0, -23.0, 60.0);
                appendSine(s, 1000.0, -36.0, 10.0);
                return s;
            },
            -23.0, -23.0 + kOneChannel },
        LevelCase { "Ebu3341Case4_AbsoluteAndRelativeGate",
            [] {
                // In one channel the -72 dBFS passages measure about -75 LUFS, under the absolute
                // gate at -70, and are dropped first. The rest is the signal of the case before
                // and must give the same loudness.
                std::vector<double> s;
                appendSine(s, 1000.0, -72.0, 10.0);
                appendSine(s, 1000.0, -36.0, 10.0);
                appendSine(s, 1000.0, -23.0, 60.0);
                appendSine(s, 1000.0, -36.0, 10.0);
                appendSine(s, 1000.0, -72.0, 10.0);
                return s;
            },
            -23.0, -23.0 + kOneChannel },
        LevelCase { "Ebu3341Case5_Steps",
            [] {
                // No passage is gated here, so the energies are averaged: 20.1 seconds at -20 and
                // 40 seconds at -26 come to -23.0. That is why the middle passage lasts 20.1
                // seconds.
                std::vector<double> s;
                appendSine(s, 1000.0, -26.0, 20.0);
                appendSine(s, 1000.0, -20.0, 20.1);
                appendSine(s, 1000.0, -26.0, 20.0);
                return s;
            },
            -20.0, -23.0 + kOneChannel },
        LevelCase { "ShorterThanOneLoudnessBlock",
            [] {
                // 0.3 seconds do not fill one 0.4-second loudness block, so there is no loudness
                // to give, although the peak is measured as usual.
                std::vector<double> s;
                appendSine(s, 997.0, -6.0, 0.3);
                return s;
            },
            -6.0, -kInf }),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

struct TempoCase {
    double bpm;
};

class LoopTempoTable : public ::testing::TestWithParam<TempoCase> { };

// The tolerance of 0.5 BPM also rules out counting at half or double speed, a common mistake: 70
// and 140 are both in the table and must be told apart.
TEST_P(LoopTempoTable, ClickTrackTempoIsFound)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("LOOPER.WAV"));
    ASSERT_TRUE(writeLoop(path, clickTrack(GetParam().bpm, 20.0)));
    const LoopAnalysis::Result r = LoopAnalysis::analyseLoop(path);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    // The value is read through the optional below, so a missing tempo has to end the test here.
    ASSERT_TRUE(r.levels.bpm.has_value());
    EXPECT_NEAR(*r.levels.bpm, GetParam().bpm, 0.5);
    EXPECT_EQ(LoopAnalysis::tempoText(r.levels.bpm), QString::number(*r.levels.bpm, 'f', 1));
}

INSTANTIATE_TEST_SUITE_P(ClickTracks, LoopTempoTable,
    ::testing::Values(
        TempoCase { 70.0 }, TempoCase { 90.0 }, TempoCase { 100.0 }, TempoCase { 120.0 }, TempoCase { 140.0 }),
    [](const ::testing::TestParamInfo<TempoCase>& info) {
        // GoogleTest needs unique names of letters, digits and underscores, so the decimal point
        // is dropped. 120.0 becomes Bpm120; a second tempo with the same whole part would clash
        // with it.
        return "Bpm" + std::to_string(static_cast<int>(info.param.bpm));
    });

class LoopAnalysisTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

TEST_F(LoopAnalysisTest, AShortLoopIsCountedAsThePedalRepeatsIt)
{
    // Four beats at 100 BPM, 2.4 seconds: too short to count once, counted when repeated.
    const QString loop = path(QStringLiteral("LOOPER.WAV"));
    ASSERT_TRUE(writeLoop(loop, clickTrack(100.0, 2.4)));
    const LoopAnalysis::Result r = LoopAnalysis::analyseLoop(loop);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    ASSERT_TRUE(r.levels.bpm.has_value());
    EXPECT_NEAR(*r.levels.bpm, 100.0, 0.5);
    // The count is that of the file, 105840 frames, and not of the repeated signal used to find
    // the tempo.
    EXPECT_EQ(r.levels.frames, static_cast<qint64>(2.4 * kRate));
}

TEST_F(LoopAnalysisTest, SilenceHasNoTempoAndIsNoError)
{
    const QString loop = path(QStringLiteral("LOOPER.WAV"));
    ASSERT_TRUE(writeLoop(loop, std::vector<double>(10 * kRate, 0.0)));
    const LoopAnalysis::Result r = LoopAnalysis::analyseLoop(loop);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    // No beat is an ordinary result: the tempo stays unset and its text is empty, while the
    // analysis itself succeeds and still reports the length.
    EXPECT_FALSE(r.levels.bpm.has_value());
    EXPECT_EQ(LoopAnalysis::tempoText(r.levels.bpm), QString());
    EXPECT_EQ(r.levels.frames, 10 * kRate);
}

TEST_F(LoopAnalysisTest, WhatIsNoPedalLoopIsToldApart)
{
    const QString missing = path(QStringLiteral("gone.wav"));
    const QString sixteenBit = path(QStringLiteral("16bit.wav"));
    // The right rate and channel count with the wrong sample width, so only the width can be the
    // reason for refusing it.
    ASSERT_TRUE(writeSound(sixteenBit, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, std::vector<double>(1000, 0.1)));
    const QString text = path(QStringLiteral("text.wav"));
    ASSERT_TRUE(writeAll(text, "not a wave file at all"));
    const QString real = path(QStringLiteral("real.wav"));
    ASSERT_TRUE(writeLoop(real, std::vector<double>(1000, 0.1)));
    const QString link = path(QStringLiteral("link.wav"));
    // The target is a valid loop, so the refusal must come from the link and not from the content
    // behind it.
    ASSERT_TRUE(QFile::link(real, link));
    const QString hardLink = path(QStringLiteral("hard.wav"));
    // The leading colons are needed: a local variable named link hides the POSIX function. The
    // call gives the same file a second name and returns 0 on success.
    ASSERT_EQ(::link(QFile::encodeName(real).constData(), QFile::encodeName(hardLink).constData()), 0);

    struct Case {
        const char* what;
        QString path;
        LoopAnalysis::Failure expected;
    };
    // Three kinds of failure are kept apart: nothing at the path, a file that is not in the
    // pedal's format, and something that is not a plain file with a single name.
    const Case cases[] = {
        { "missing", missing, LoopAnalysis::Failure::Missing },
        { "16-bit", sixteenBit, LoopAnalysis::Failure::NotPedalAudio },
        { "not audio", text, LoopAnalysis::Failure::NotPedalAudio },
        { "a symbolic link", link, LoopAnalysis::Failure::Refused },
        { "a second name of another loop", hardLink, LoopAnalysis::Failure::Refused },
        { "a folder", dir.path(), LoopAnalysis::Failure::Refused },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LoopAnalysis::Result r = LoopAnalysis::analyseLoop(c.path);
        EXPECT_EQ(r.failure, c.expected) << r.error.toStdString();
        EXPECT_FALSE(r.error.isEmpty());
    }
}

TEST_F(LoopAnalysisTest, AHeaderThatOverstatesTheDataIsBoundedByTheFile)
{
    // A loop whose header promises far more audio than the file holds (a copy cut short) is
    // read to the file's end and no further.
    const QString loop = path(QStringLiteral("LOOPER.WAV"));
    // 4410 samples take 17640 bytes, the true size that the header will no longer state.
    ASSERT_TRUE(writeLoop(loop, std::vector<double>(4410, 0.5)));
    QFile f(loop);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Byte 40 is the data size of a 44-byte header. The four bytes written there are 0x7FFFFFF0 in
    // little-endian order, almost 2 GiB.
    ASSERT_TRUE(f.seek(40));
    const char huge[4] = { '\xf0', '\xff', '\xff', '\x7f' };
    ASSERT_EQ(f.write(huge, 4), 4);
    f.close();
    const LoopAnalysis::Result r = LoopAnalysis::analyseLoop(loop);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    // The frame count comes from what the file holds, and the peak of 0.5, about -6.02 dBFS, shows
    // that nothing from beyond the samples was measured.
    EXPECT_EQ(r.levels.frames, 4410);
    EXPECT_NEAR(r.levels.peakDbfs, 20.0 * std::log10(0.5), 0.01);
}

TEST_F(LoopAnalysisTest, APassCanBeStoppedBetweenBlocks)
{
    const QString loop = path(QStringLiteral("LOOPER.WAV"));
    ASSERT_TRUE(writeLoop(loop, clickTrack(120.0, 10.0)));
    int calls = 0;
    // The first call returns true and the second false. A count of exactly 2 shows that the
    // analysis stops at the first refusal and does not ask again.
    const LoopAnalysis::Result r = LoopAnalysis::analyseLoop(loop, [&calls](double) { return ++calls < 2; });
    EXPECT_EQ(r.failure, LoopAnalysis::Failure::Cancelled);
    EXPECT_EQ(calls, 2);
}

TEST_F(LoopAnalysisTest, NormalisingGainMeetsTheTargetOrTheTruePeakCeiling)
{
    LoopLevels quiet;
    quiet.loudnessLufs = -30.0;
    quiet.truePeakDbtp = -20.0;
    // From -30 to -14 LUFS takes 16 dB, which brings the true peak from -20 to -4 dBTP, so nothing
    // limits the gain.
    EXPECT_DOUBLE_EQ(LoopAnalysis::normalizingGainDb(quiet, -14.0), 16.0);
    LoopLevels peaky;
    peaky.loudnessLufs = -30.0;
    peaky.truePeakDbtp = -3.0;
    // The full 16 dB would put the true peak at +13 dBTP. The gain stops at 2 dB instead, where -3
    // becomes the ceiling of -1 dBTP.
    EXPECT_DOUBLE_EQ(LoopAnalysis::normalizingGainDb(peaky, -14.0), 2.0);
    LoopLevels silent;
    // Levels that were never filled in give no gain, so silence is not amplified towards the
    // target.
    EXPECT_DOUBLE_EQ(LoopAnalysis::normalizingGainDb(silent, -14.0), 0.0);
}

TEST_F(LoopAnalysisTest, ASourceIsMeasuredAsMixedDownAndCanBeDecodedAgain)
{
    // Stereo at 48 kHz, the same -23 dBFS tone in both channels: mixed down to one channel as
    // the conversion mixes it, it measures as one channel does.
    const QString in = path(QStringLiteral("stereo.flac"));
    std::vector<double> frames;
    // 20 seconds at 48000 Hz, 960000 frames. The count is used again at the end to check the
    // second decoding.
    const auto n = static_cast<size_t>(20 * 48000);
    const double a = std::pow(10.0, -23.0 / 20.0);
    for (size_t i = 0; i < n; ++i) {
        const double v = a * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0);
        frames.push_back(v);
        frames.push_back(v);
    }
    ASSERT_TRUE(writeSound(in, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 2, frames));
    // The source stays open across the measurement, since the second half of the test decodes from
    // the same object again.
    std::optional<AudioSource> source = AudioSource::open(in);
    ASSERT_TRUE(source);
    const LoopAnalysis::Result r = LoopAnalysis::measureSource(*source);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_NEAR(r.levels.loudnessLufs, -23.0 + kOneChannel, 0.1);
    EXPECT_NEAR(r.levels.truePeakDbtp, -23.0, 0.2);
    EXPECT_FALSE(r.levels.bpm.has_value()) << "no tempo is asked of an import's measurement";
    // Rewound: the whole file decodes again from its first frame.
    ASSERT_TRUE(source->startDecoding());
    // Reading counts in frames, so the buffer needs 4096 times the two channels.
    std::vector<float> block(4096 * 2);
    sf_count_t total = 0;
    // Zero marks the end, and a negative result would end the loop too; the total would then fall
    // short of n and the check below would fail.
    for (sf_count_t got; (got = source->read(block.data(), 4096)) > 0;)
        total += got;
    EXPECT_EQ(total, static_cast<sf_count_t>(n));
}

// The cache: a rescan reuses what was measured; a loop rewritten (new size or time) is
// measured again; what is read back from the file is checked.
class LoopLevelsCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The loop lies in a bank folder, which has to exist before it can be written. The folder
        // of the cache file is not created here; saving has to work without it.
        loop = dir.filePath(QStringLiteral("BANK3/LOOPER.WAV"));
        QDir().mkpath(dir.filePath(QStringLiteral("BANK3")));
        // 12 seconds at 120 BPM are 24 beats, six whole bars of four, a number the tempo tests
        // below rely on.
        ASSERT_TRUE(writeLoop(loop, clickTrack(120.0, 12.0)));
        cacheFile = dir.filePath(QStringLiteral("cache/loop-levels.json"));
    }
    QTemporaryDir dir;
    QString loop;
    QString cacheFile;
};

TEST_F(LoopLevelsCacheTest, ARescanReusesAndAChangedLoopIsMeasuredAgain)
{
    LoopLevelsCache cache(cacheFile);
    // levelsOf reports through this flag whether it read the loop or answered from its entries.
    bool measured = false;
    const LoopAnalysis::Result first = cache.levelsOf(loop, {}, &measured);
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(measured);
    const LoopAnalysis::Result again = cache.levelsOf(loop, {}, &measured);
    EXPECT_FALSE(measured) << "the same file is not read again";
    EXPECT_EQ(again.levels, first.levels);

    // The same size, another time: rewritten by the pedal.
    QFile f(loop);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // An hour back instead of forward: any other time makes the entry stale, not only a newer one.
    // Content and size remain the same, so the time is the only difference.
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    f.close();
    cache.levelsOf(loop, {}, &measured);
    EXPECT_TRUE(measured) << "a new modification time";

    // Another size.
    ASSERT_TRUE(writeLoop(loop, std::vector<double>(3 * kRate, 0.0)));
    // Three seconds instead of twelve change the size, and silence changes the levels, so an old
    // entry returned by mistake would show in the peak.
    const LoopAnalysis::Result silent = cache.levelsOf(loop, {}, &measured);
    EXPECT_TRUE(measured) << "a new size";
    EXPECT_EQ(silent.levels.peakDbfs, -kInf);
}

TEST_F(LoopLevelsCacheTest, TheFileCarriesEntriesToTheNextProcess)
{
    LoopAnalysis::Result first;
    {
        // The first cache ends with this block, so the second can learn of the loop only from the
        // saved file.
        LoopLevelsCache cache(cacheFile);
        first = cache.levelsOf(loop);
        ASSERT_TRUE(first.ok());
        ASSERT_TRUE(cache.save());
    }
    LoopLevelsCache next(cacheFile);
    ASSERT_TRUE(next.load());
    // lookup returns what is stored and does not measure, so a value here must have come through
    // load.
    const std::optional<LoopLevels> known = next.lookup(loop);
    ASSERT_TRUE(known);
    // The numbers are compared exactly: writing them as text and reading them back must not lose a
    // digit.
    EXPECT_EQ(known->peakDbfs, first.levels.peakDbfs);
    EXPECT_EQ(known->loudnessLufs, first.levels.loudnessLufs);
    EXPECT_EQ(known->bpm, first.levels.bpm);
    EXPECT_EQ(known->bars, first.levels.bars);
    EXPECT_EQ(known->sampleRate, kRate);
    // Starts as true so that the call has to set it to false; a flag left untouched would fail the
    // test.
    bool measured = true;
    next.levelsOf(loop, {}, &measured);
    EXPECT_FALSE(measured);
}

// The user's tempo stays with the loop's entry: read back by the next process, shown by every
// look at the loop (and a measurement of the same content again), gone when the loop is rewritten.
TEST_F(LoopLevelsCacheTest, TheUsersTempoFollowsTheLoopsContent)
{
    {
        LoopLevelsCache cache(cacheFile);
        // A tempo is attached to an existing entry, so it is refused while the loop has none.
        EXPECT_FALSE(cache.setTempo(loop, LoopTempo::Tempo { 60.0, 3 })) << "nothing measured yet";
        const LoopAnalysis::Result measured = cache.levelsOf(loop);
        ASSERT_TRUE(measured.ok());
        ASSERT_EQ(measured.levels.bpm, std::optional<double>(120.0)) << "12 s at 120 BPM: 6 whole bars";
        EXPECT_EQ(measured.levels.bars, std::optional<int>(6));
        EXPECT_FALSE(cache.setTempo(loop, LoopTempo::Tempo { 900.0, {} })) << "out of range";
        // Three bars of four beats at 60 BPM also last 12 seconds, so this correction fits the
        // loop as well as the measured 120 BPM and six bars do.
        const std::optional<LoopLevels> set = cache.setTempo(loop, LoopTempo::Tempo { 60.0, 3 });
        ASSERT_TRUE(set);
        EXPECT_TRUE(set->tempoCorrected);
        // Only the tempo is replaced; the measured levels stay in the entry.
        EXPECT_EQ(set->peakDbfs, measured.levels.peakDbfs);
        ASSERT_TRUE(cache.save());
    }
    LoopLevelsCache next(cacheFile);
    ASSERT_TRUE(next.load());
    bool measured = true;
    const LoopAnalysis::Result again = next.levelsOf(loop, {}, &measured);
    EXPECT_FALSE(measured);
    EXPECT_EQ(again.levels.bpm, std::optional<double>(60.0));
    EXPECT_EQ(again.levels.bars, std::optional<int>(3));
    EXPECT_TRUE(again.levels.tempoCorrected);

    // The same content measured again keeps it.
    next.store(loop, LoopAnalysis::analyseLoop(loop));
    // The fresh analysis knows nothing of the correction and brings 120 BPM again, yet the entry
    // for unchanged content must go on showing 60.
    EXPECT_EQ(next.lookup(loop)->bpm, std::optional<double>(60.0));

    // Back to the measured tempo.
    ASSERT_TRUE(next.setTempo(loop, std::nullopt));
    // The measured tempo was kept beside the user's, so clearing the correction brings it back
    // without another measurement.
    EXPECT_EQ(next.lookup(loop)->bpm, std::optional<double>(120.0));
    EXPECT_FALSE(next.lookup(loop)->tempoCorrected);

    // A rewritten loop is another loop: the tempo set for the old one does not carry over.
    ASSERT_TRUE(next.setTempo(loop, LoopTempo::Tempo { 60.0, 3 }));
    // The new loop is as long as the old one and so has the same size. The modification time alone
    // tells the two apart.
    ASSERT_TRUE(writeLoop(loop, clickTrack(100.0, 12.0)));
    const LoopAnalysis::Result rewritten = next.levelsOf(loop, {}, &measured);
    EXPECT_TRUE(measured);
    EXPECT_EQ(rewritten.levels.bpm, std::optional<double>(100.0));
    EXPECT_FALSE(rewritten.levels.tempoCorrected);
}

// A link put where the cache file goes is replaced by the file, never written through: the
// file it names stays as it was, and a dangling one's target is not created.
TEST_F(LoopLevelsCacheTest, ALinkInPlaceOfTheFileIsReplacedNotFollowed)
{
    const QString outside = dir.filePath(QStringLiteral("outside.txt"));
    struct Case {
        const char* what;
        bool targetExists;
    };
    const Case cases[] = { { "a link to a file outside", true }, { "a dangling link", false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before leaves a file at both paths, and QFile::link does not replace an
        // existing one, so both are cleared first.
        QFile::remove(outside);
        QFile::remove(cacheFile);
        // The folder must exist before the link is made, as saving, which would create it, comes
        // later.
        QDir().mkpath(QFileInfo(cacheFile).absolutePath());
        if (c.targetExists) {
            ASSERT_TRUE(writeAll(outside, "someone's notes"));
        }
        ASSERT_TRUE(QFile::link(outside, cacheFile));
        // Nothing is loaded before saving, so the target's text plays no part in what is written.
        LoopLevelsCache cache(cacheFile);
        ASSERT_TRUE(cache.levelsOf(loop).ok());
        ASSERT_TRUE(cache.save());
        EXPECT_FALSE(QFileInfo(cacheFile).isSymLink()) << "the link itself was replaced";
        if (c.targetExists) {
            // The target must still hold its own words; a write through the link would have put
            // the JSON there.
            QFile f(outside);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), QByteArray("someone's notes"));
        } else {
            EXPECT_FALSE(QFileInfo::exists(outside));
        }
        // A new cache reads the path again, which proves that the regular file now there holds the
        // complete entry.
        LoopLevelsCache next(cacheFile);
        EXPECT_TRUE(next.load());
        EXPECT_TRUE(next.lookup(loop).has_value());
    }
}

TEST_F(LoopLevelsCacheTest, AFileOfAnyoneIsReadWithCare)
{
    // The entries below carry the loop's real size and time. Without them a lookup would find
    // nothing in any case, and the refusals would prove nothing.
    const auto key = LoopLevelsCache::fileKey(loop);
    ASSERT_TRUE(key);
    const QString size = QString::number(key->first);
    const QString mtime = QString::number(key->second);
    // The measured values are inserted as bare text, so a case can pass null, a quoted string or a
    // number out of range. Size and time are written as strings because a JSON number read as a
    // double is exact only up to 2^53, less than a time in nanoseconds.
    auto entry = [&](const QString& peak, const QString& lufs, const QString& bpm, const QString& more = {}) {
        return QStringLiteral(R"({"path":"%1","size":"%2","mtime_ns":"%3","measured_ms":"1","frames":"5",)"
                              R"("rate":"44100","peak_dbfs":%4,"lufs":%5,"bpm":%6%7})")
            .arg(loop, size, mtime, peak, lufs, bpm, more);
    };
    struct Case {
        const char* what;
        QByteArray content;
        bool found;
    };
    // Each refused entry differs from a good one in a single point, so the reason for refusing it
    // is clear. The last case would be valid JSON but for its padding: spaces alone use up the
    // permitted size, and the text around them goes over it.
    const Case cases[] = {
        { "a good entry", ("{\"version\":2,\"loops\":[" + entry("-1.5", "-20", "120") + "]}").toUtf8(), true },
        { "silence as null", ("{\"version\":2,\"loops\":[" + entry("null", "null", "null") + "]}").toUtf8(), true },
        { "a peak above full scale", ("{\"version\":2,\"loops\":[" + entry("90", "-20", "120") + "]}").toUtf8(),
            false },
        { "a text for a number", ("{\"version\":2,\"loops\":[" + entry("\"x\"", "-20", "120") + "]}").toUtf8(), false },
        { "a negative tempo", ("{\"version\":2,\"loops\":[" + entry("-1", "-20", "-5") + "]}").toUtf8(), false },
        { "another version", ("{\"version\":7,\"loops\":[" + entry("-1.5", "-20", "120") + "]}").toUtf8(), false },
        { "the first version, whose tempo is measured again",
            ("{\"version\":1,\"loops\":[" + entry("-1.5", "-20", "120") + "]}").toUtf8(), false },
        { "bars and the user's tempo",
            ("{\"version\":2,\"loops\":["
                + entry("-1.5", "-20", "120", R"(,"bars":4,"user_bpm":60,"user_bars":2,"user_set_ms":"9")") + "]}")
                .toUtf8(),
            true },
        { "half a bar", ("{\"version\":2,\"loops\":[" + entry("-1.5", "-20", "120", R"(,"bars":0.5)") + "]}").toUtf8(),
            false },
        { "bars without a tempo",
            ("{\"version\":2,\"loops\":[" + entry("-1.5", "-20", "null", R"(,"bars":4)") + "]}").toUtf8(), false },
        { "a user's tempo out of range",
            ("{\"version\":2,\"loops\":["
                + entry("-1.5", "-20", "120", R"(,"user_bpm":5000,"user_bars":null,"user_set_ms":"9")") + "]}")
                .toUtf8(),
            false },
        { "not JSON", "\x01\x02garbage", false },
        { "too large", "{\"version\":2,\"loops\":[" + QByteArray(LoopLevelsCache::kMaxFileBytes, ' ') + "]}", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir().mkpath(QFileInfo(cacheFile).absolutePath());
        ASSERT_TRUE(writeAll(cacheFile, c.content));
        LoopLevelsCache cache(cacheFile);
        // The return value is left aside. What counts is whether the entry can be found
        // afterwards, as a file may be readable and still hold an entry that is refused.
        cache.load();
        const std::optional<LoopLevels> known = cache.lookup(loop);
        EXPECT_EQ(known.has_value(), c.found);
        // Null stands for the level of silence; it has to come back as a real value and not as
        // NaN, which would spoil every later comparison.
        if (known) {
            EXPECT_FALSE(std::isnan(known->peakDbfs));
            EXPECT_FALSE(std::isnan(known->loudnessLufs));
        }
    }
}

} // namespace
