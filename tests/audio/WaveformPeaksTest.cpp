/*
 * Checks the summary drawn for a waveform, the lowest and highest sample of each run of frames,
 * along three routes: computed from a file, answered by a cache, and gathered by a recorder while
 * samples are handed over. The file tests write a signal with known extremes to a temporary
 * folder, compute its summary and compare columns or buckets. The cache tests share a fixture that
 * collects the cache's signals in lists, so events have to be processed before the lists are read.
 * The recorder tests take the file route as their reference: the same samples go both ways and
 * must give equal buckets.
 */
#include "audio/WaveformPeaks.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <sndfile.h>
#include <vector>

namespace {

constexpr int kRate = 44100;

// Writes mono 32-bit PCM at kRate, so one sample is one frame and the frame counts below equal the
// vector sizes.
bool writeLoop(const QString& path, const std::vector<double>& samples)
{
    return testsupport::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_32, kRate, 1, samples);
}

// ---- the summary against signals whose peaks are known ----

struct SignalCase {
    const char* name;
    // Held as a function, so a signal is built when its case runs and not when the suite is
    // registered.
    std::function<std::vector<double>()> samples;
    int width;
    // Every column's lowest and highest sample, within `tolerance`.
    float min;
    float max;
    // A sampled sine need not hit its crest. At 44100 / 997 = 44.23 samples per period the nearest
    // one misses it by at most about 0.0025 of the amplitude, hence 0.003 for full scale and 0.002
    // for half scale. Silence has to match exactly.
    float tolerance;
};

// googletest puts this into the test's name, so each case needs a unique name of letters, digits
// and underscores.
std::string signalName(const ::testing::TestParamInfo<SignalCase>& info)
{
    return info.param.name;
}

// At 441 Hz the period is 44100 / 441 = 100 frames: frames 0 to 49 are 1.0, 50 to 99 are -1.0.
// Three seconds over 800 columns give about 165 frames a column, more than a period, so both
// levels occur in each.
std::vector<double> square(double freq, int frames)
{
    std::vector<double> out(static_cast<size_t>(frames));
    const double period = kRate / freq;
    for (int i = 0; i < frames; ++i)
        out[static_cast<size_t>(i)] = std::fmod(i, period) < period / 2 ? 1.0 : -1.0;
    return out;
}

class WaveformSignalTest : public ::testing::TestWithParam<SignalCase> { };

// Goes through a real file, then asks for a given width. Each signal repeats within a column's
// span, so one pair of extremes holds for the whole picture.
TEST_P(WaveformSignalTest, EveryColumnShowsTheSignalsExtremes)
{
    const SignalCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("LOOPER.WAV");
    const std::vector<double> samples = c.samples();
    ASSERT_TRUE(writeLoop(path, samples));

    const WaveformPeaks::Result result = WaveformPeaks::compute(path);
    ASSERT_TRUE(result.summary) << result.error.toStdString();
    EXPECT_EQ(result.summary->frames, static_cast<qint64>(samples.size()));
    EXPECT_EQ(result.summary->sampleRate, kRate);
    // The stamp counts the bytes of the file, header included, not those of the samples alone.
    EXPECT_EQ(result.stamp.size, QFile(path).size());

    const auto columns = result.summary->columns(c.width);
    // Must hold before the loop: with no columns the loop would check nothing and the test would
    // pass.
    ASSERT_EQ(columns.size(), static_cast<size_t>(c.width));
    for (size_t x = 0; x < columns.size(); ++x) {
        SCOPED_TRACE(x);
        EXPECT_FALSE(std::isnan(columns[x].min) || std::isnan(columns[x].max));
        EXPECT_NEAR(columns[x].min, c.min, c.tolerance);
        EXPECT_NEAR(columns[x].max, c.max, c.tolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, WaveformSignalTest,
    ::testing::Values(SignalCase { "Silence", [] { return std::vector<double>(kRate, 0.0); }, 700, 0.0f, 0.0f, 0.0f },
        // 441 Hz: every column of 1/800 of a second holds both halves of a period.
        SignalCase { "FullScaleSquare", [] { return square(441.0, 3 * kRate); }, 800, -1.0f, 1.0f, 1e-6f },
        // 997 Hz at 44.1 kHz: the highest sample of a period lies within cos(pi/44) of the crest.
        SignalCase {
            "FullScaleSine", [] { return testsupport::sine(997.0, 1.0, kRate, 2.0); }, 1366, -1.0f, 1.0f, 0.003f },
        SignalCase { "HalfScaleSineOver21Buckets", [] { return testsupport::sine(997.0, 0.5, kRate, 1.0); }, 21, -0.5f,
            0.5f, 0.002f }),
    signalName);

// With fewer frames than columns a column has no frame of its own, so it has to repeat the sample
// it lies over instead of coming out empty.
TEST(WaveformSummaryTest, ALoopShorterThanTheWidthShowsEachSampleUnderItsColumns)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("LOOPER.WAV");
    const std::vector<double> ramp { -1.0, -0.75, -0.5, -0.25, 0.0, 0.25, 0.5, 0.75 };
    ASSERT_TRUE(writeLoop(path, ramp));

    const auto summary = WaveformPeaks::compute(path).summary;
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->buckets.size(), ramp.size()); // one bucket per frame
    const auto columns = summary->columns(100);
    ASSERT_EQ(columns.size(), 100u);
    for (size_t x = 0; x < columns.size(); ++x) {
        SCOPED_TRACE(x);
        // Integer division picks the sample: with 8 samples and 100 columns, column 12 gives 96 /
        // 100 = 0, column 13 gives 104 / 100 = 1, and column 99 gives 792 / 100 = 7, the last
        // index.
        const double sample = ramp[x * ramp.size() / columns.size()];
        EXPECT_NEAR(columns[x].min, sample, 1e-6);
        EXPECT_NEAR(columns[x].max, sample, 1e-6);
    }
}

// A single spike anywhere, at block edges too, lands in the one bucket the contract names and
// nowhere else: no frame is dropped or counted twice while the file is read in blocks.
class WaveformSpikeTest : public ::testing::TestWithParam<qint64> { };

TEST_P(WaveformSpikeTest, ASpikeLandsInItsOwnBucketOnly)
{
    constexpr qint64 kFrames = 200003; // not a multiple of the buckets or of a block
    const qint64 at = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("LOOPER.WAV");
    std::vector<double> samples(kFrames, 0.0);
    // The spike is negative, so only the minimum of its bucket moves; the maximum stays 0
    // everywhere.
    samples[static_cast<size_t>(at)] = -0.5;
    ASSERT_TRUE(writeLoop(path, samples));

    const auto summary = WaveformPeaks::compute(path).summary;
    ASSERT_TRUE(summary);
    const auto n = static_cast<qint64>(summary->buckets.size());
    ASSERT_EQ(n, WaveformPeaks::kBuckets);
    for (qint64 b = 0; b < n; ++b) {
        // Bucket b covers the frames from b * kFrames / n up to, but not including, the start of
        // bucket b + 1. Multiplying before dividing spreads the remainder and makes the last
        // bucket end at exactly 200003, so frame 200002 is still inside and every frame has one
        // bucket.
        const bool holds = b * kFrames / n <= at && at < (b + 1) * kFrames / n;
        const auto& bucket = summary->buckets[static_cast<size_t>(b)];
        ASSERT_FLOAT_EQ(bucket.min, holds ? -0.5f : 0.0f) << "bucket " << b;
        ASSERT_FLOAT_EQ(bucket.max, 0.0f) << "bucket " << b;
    }
}

// 0 and 200002 are the first and last frame; 65535 and 65536 lie on either side of a power of two.
// The number goes into the test name, where a minus sign would not be allowed, so the frames have
// to be non-negative.
INSTANTIATE_TEST_SUITE_P(Frames, WaveformSpikeTest, ::testing::Values(0, 48, 65535, 65536, 131072, 200002),
    [](const ::testing::TestParamInfo<qint64>& info) { return "Frame" + std::to_string(info.param); });

TEST(WaveformPeaksTest, RefusesWhatIsNotAPlainLoopWithAReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeLoop(dir.filePath("real.wav"), std::vector<double>(100, 0.25)));
    // The link leads to a readable WAV, so a refusal can only be due to the link itself.
    ASSERT_TRUE(QFile::link(dir.filePath("real.wav"), dir.filePath("LOOPER.WAV")));
    ASSERT_TRUE(testsupport::writeAll(dir.filePath("text.wav"), "not a wave file at all"));

    for (const char* name : { "LOOPER.WAV", "missing.wav", "text.wav" }) {
        SCOPED_TRACE(name);
        const WaveformPeaks::Result result = WaveformPeaks::compute(dir.filePath(name));
        EXPECT_FALSE(result.summary);
        // A refusal is told apart from a cancellation: it sets an error and leaves this flag
        // unset.
        EXPECT_FALSE(result.cancelled);
        EXPECT_FALSE(result.error.isEmpty());
    }
}

TEST(WaveformPeaksTest, ACancelledComputationStopsWithoutASummary)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeLoop(dir.filePath("LOOPER.WAV"), testsupport::sine(100.0, 0.5, kRate, 1.0)));
    // Set before the call, so the outcome does not depend on how fast the loop is read.
    const std::atomic<bool> cancel { true };
    const WaveformPeaks::Result result = WaveformPeaks::compute(dir.filePath("LOOPER.WAV"), &cancel);
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.summary);
}

// ---- a file chosen for import: any format, the channels mixed as the conversion mixes them ----

struct SourceCase {
    const char* name;
    int format;
    int rate;
    double right; // the right channel is the left one times this
    // The mix is the mean of both channels, so the peak is 0.5 * (1 + right) / 2: 0.5 for equal
    // channels, 0 for opposite ones, 0.25 when the right one is silent.
    float peak; // of the mono mix
};

class WaveformSourceTest : public ::testing::TestWithParam<SourceCase> { };

// Interleaves a sine and its scaled copy as left and right, and checks the extremes over the whole
// file, not bucket by bucket.
TEST_P(WaveformSourceTest, ShowsTheMonoMixOfAnyFile)
{
    const SourceCase& c = GetParam();
    QTemporaryDir dir;
    const std::vector<double> left = testsupport::sine(100.0, 0.5, c.rate, 3.0);
    std::vector<double> stereo;
    for (double s : left)
        stereo.insert(stereo.end(), { s, s * c.right });
    // No extension, so the format has to be recognised from the content.
    const QString path = dir.filePath("chosen");
    ASSERT_TRUE(testsupport::writeSound(path, c.format, c.rate, 2, stereo));

    const WaveformPeaks::Result result = WaveformPeaks::computeAudio(path);
    ASSERT_TRUE(result.summary) << result.error.toStdString();
    // Frames are counted per channel: 3 seconds at 48000 are 144000 frames, though the stereo
    // vector holds twice as many values.
    EXPECT_EQ(result.summary->frames, static_cast<qint64>(left.size()));
    EXPECT_EQ(result.summary->sampleRate, c.rate);
    ASSERT_EQ(result.summary->buckets.size(), static_cast<size_t>(WaveformPeaks::kBuckets));
    // Starting from 0 hides nothing here, since a sine passes through 0 and the cancelled mix
    // stays there.
    float lo = 0.0f, hi = 0.0f;
    for (const auto& b : result.summary->buckets) {
        lo = std::min(lo, b.min);
        hi = std::max(hi, b.max);
    }
    EXPECT_NEAR(hi, c.peak, 0.01f);
    EXPECT_NEAR(lo, -c.peak, 0.01f);
}

INSTANTIATE_TEST_SUITE_P(Sources, WaveformSourceTest,
    ::testing::Values(SourceCase { "EqualChannels16Bit", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1.0, 0.5f },
        // Opposite channels cancel: the loop the pedal gets is silent, and so is its picture.
        SourceCase { "OppositeChannelsCancel", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, -1.0, 0.0f },
        SourceCase { "QuietRightFlac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, 0.0, 0.25f }),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

TEST(WaveformPeaksTest, AChosenFileThatIsNoAudioHasNoOverview)
{
    QTemporaryDir dir;
    ASSERT_TRUE(testsupport::writeAll(dir.filePath("text.wav"), "not a wave file at all"));
    for (const char* name : { "missing.wav", "text.wav" }) {
        SCOPED_TRACE(name);
        const WaveformPeaks::Result result = WaveformPeaks::computeAudio(dir.filePath(name));
        EXPECT_FALSE(result.summary);
        EXPECT_FALSE(result.error.isEmpty());
    }
}

// ---- the cache ----

class WaveformCacheTest : public ::testing::Test {
protected:
    // Leaves a one-second loop on disk and both signals connected, but asks for nothing: each test
    // starts with an empty cache and empty lists.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("LOOPER.WAV");
        ASSERT_TRUE(writeLoop(path, testsupport::sine(200.0, 0.5, kRate, 1.0)));
        QObject::connect(&cache, &WaveformPeakCache::ready, &cache,
            [this](const QString& p, std::shared_ptr<const WaveformSummary> s, bool fromCache) {
                // The signal gives the summary before the flag, while Answer holds it last; the
                // initialiser follows the order of the struct.
                answers.append({ p, fromCache, std::move(s) });
            });
        QObject::connect(&cache, &WaveformPeakCache::failed, &cache,
            [this](const QString& p, const QString&) { failures.append(p); });
    }
    // Asks and waits for the one answer.
    bool ask(const QString& which)
    {
        // Counted before the request, so an answer given during the call itself is not missed.
        // Failures count too: a true result says that something came, not that it was a summary.
        const auto before = answers.size() + failures.size();
        cache.request(which);
        return testsupport::waitUntil([&] { return answers.size() + failures.size() > before; });
    }

    struct Answer {
        QString path;
        bool fromCache;
        std::shared_ptr<const WaveformSummary> summary;
    };
    // Declared before the cache and so destroyed after it: the folder is still there while the
    // cache shuts down.
    QTemporaryDir dir;
    QString path;
    WaveformPeakCache cache;
    QList<Answer> answers;
    QStringList failures;
};

TEST_F(WaveformCacheTest, ARescanReusesAndAChangedLoopIsComputedAgain)
{
    ASSERT_TRUE(ask(path));
    ASSERT_EQ(answers.size(), 1);
    EXPECT_FALSE(answers[0].fromCache);
    EXPECT_EQ(cache.computations(), 1);

    // Asked again, as a rescan does: the stamp is the same, no sample is read.
    ASSERT_TRUE(ask(path));
    EXPECT_TRUE(answers[1].fromCache);
    // Compares pointers: the cache hands out the very same object, not an equal copy.
    EXPECT_EQ(answers[1].summary, answers[0].summary);
    EXPECT_EQ(cache.computations(), 1);

    // Same size, another time: the pedal recorded over the loop.
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The time goes back an hour, so a cache that only looked for newer files would fail here.
        // An hour is also far beyond the coarseness of file system timestamps. The enclosing block
        // closes the file before the next request.
        ASSERT_TRUE(file.setFileTime(
            file.fileTime(QFileDevice::FileModificationTime).addSecs(-3600), QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(ask(path));
    EXPECT_FALSE(answers[2].fromCache);
    EXPECT_EQ(cache.computations(), 2);

    // Another size: a longer loop imported into the bank.
    ASSERT_TRUE(writeLoop(path, testsupport::sine(200.0, 0.5, kRate, 2.0)));
    ASSERT_TRUE(ask(path));
    EXPECT_FALSE(answers[3].fromCache);
    // 88200 frames instead of 44100 show that the new content was read.
    EXPECT_EQ(answers[3].summary->frames, 2 * kRate);
    EXPECT_EQ(cache.computations(), 3);
    EXPECT_TRUE(failures.isEmpty());
}

// Both requests are made without returning to the event loop, so the second replaces the first
// before any answer could be collected.
TEST_F(WaveformCacheTest, OnlyTheLatestRequestIsAnswered)
{
    const QString other = dir.filePath("other.wav");
    ASSERT_TRUE(writeLoop(other, std::vector<double>(1000, 0.1)));
    cache.request(path);
    cache.request(other);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !cache.busy(); }));
    cache.waitForIdle();
    // Delivers what may still be queued, so that a surplus answer for the first path would be
    // counted below.
    QCoreApplication::processEvents();
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].path, other);

    // Cancelled outright (the selection went away): nothing arrives.
    cache.request(path);
    cache.cancel();
    cache.waitForIdle();
    // Without this a late answer would stay in the queue and the count would look right by
    // accident.
    QCoreApplication::processEvents();
    EXPECT_EQ(answers.size(), 1);
}

TEST_F(WaveformCacheTest, AVanishedLoopFailsAndIsForgotten)
{
    ASSERT_TRUE(ask(path));
    ASSERT_TRUE(QFile::remove(path));
    // The first request put a summary into the cache; this one succeeds as a wait although the
    // outcome is a failure. Afterwards the old summary must be gone as well.
    ASSERT_TRUE(ask(path));
    EXPECT_EQ(failures, QStringList { path });
    EXPECT_FALSE(cache.cached(path));
}

} // namespace

// ---- summarised while written ----

// Noise whose extremes differ from bucket to bucket, so a bucket edge off by one frame shows.
std::vector<std::int32_t> noise(qint64 frames)
{
    std::vector<std::int32_t> out(static_cast<size_t>(frames));
    // A fixed seed gives the same samples on every run. It must not be zero: shifts and
    // exclusive-ors of zero stay zero, and the noise would be silence.
    std::uint64_t x = 0x9e3779b97f4a7c15ULL;
    for (auto& s : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The upper half of the state, reinterpreted as signed, so the samples spread over the
        // whole 32-bit range, negative ones included.
        s = static_cast<std::int32_t>(static_cast<std::uint32_t>(x >> 32));
    }
    return out;
}

// Compares without tolerance, since both summaries come from the same integers. A failed ASSERT
// leaves only this helper, not the calling test; the size check has to come first because both
// vectors share one index.
void expectSameSummary(const WaveformSummary& recorded, const WaveformSummary& read)
{
    EXPECT_EQ(recorded.frames, read.frames);
    EXPECT_EQ(recorded.sampleRate, read.sampleRate);
    ASSERT_EQ(recorded.buckets.size(), read.buckets.size());
    for (size_t b = 0; b < read.buckets.size(); ++b) {
        ASSERT_EQ(recorded.buckets[b].min, read.buckets[b].min) << "bucket " << b;
        ASSERT_EQ(recorded.buckets[b].max, read.buckets[b].max) << "bucket " << b;
    }
}

struct RecorderCase {
    const char* name;
    qint64 expected; // the length the recorder is told to expect
    qint64 written; // the length written
    // The limit itself is allowed: with 900'001 expected, 899'937 and 900'065 are 64 away and give
    // a summary, 899'936 and 900'066 are 65 away and give none.
    bool summarised; // within the tolerance of 64
};

std::string recorderName(const ::testing::TestParamInfo<RecorderCase>& info)
{
    return info.param.name;
}

class WaveformRecorderTest : public ::testing::TestWithParam<RecorderCase> { };

// Sends the same samples to a file and to the recorder, then compares the two summaries. Lengths
// outside the tolerance end early, after checking that the recorder gave nothing.
TEST_P(WaveformRecorderTest, WhatIsRecordedIsWhatTheFileGives)
{
    const RecorderCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("LOOPER.WAV");
    const std::vector<std::int32_t> samples = noise(c.written);
    {
        SF_INFO info {};
        info.samplerate = kRate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_32;
        // Opened directly instead of through writeLoop, which takes doubles: integers written to
        // 32-bit PCM are stored unchanged, as the exact comparison needs.
        SNDFILE* f = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
        ASSERT_TRUE(f);
        ASSERT_EQ(sf_writef_int(f, samples.data(), c.written), c.written);
        // Closing completes the header, so it has to happen before the file is read back.
        sf_close(f);
    }
    // Gets the expected length, not the written one; the difference between the two is what the
    // cases vary.
    WaveformPeakRecorder recorder(c.expected, 64, kRate);
    // In blocks of an odd size, as a resampler hands them over.
    for (size_t at = 0; at < samples.size(); at += 7919)
        recorder.add(samples.data() + at, std::min<size_t>(7919, samples.size() - at));
    // 200'000 frames have arrived by now as 25 blocks of 7919 and a last one of 2025. In the empty
    // case nothing was added, and finishing still has to give a summary.
    const auto recorded = recorder.finish();
    ASSERT_EQ(static_cast<bool>(recorded), c.summarised);
    if (!recorded)
        return;
    const WaveformPeaks::Result read = WaveformPeaks::compute(path);
    ASSERT_TRUE(read.summary) << read.error.toStdString();
    expectSameSummary(*recorded, *read.summary);
}

// Below 130 * 4096 frames every sample is kept; above, only the edges' neighbourhoods.
INSTANTIATE_TEST_SUITE_P(Lengths, WaveformRecorderTest,
    ::testing::Values(RecorderCase { "Empty", 0, 0, true }, RecorderCase { "FewerFramesThanBuckets", 1000, 1000, true },
        RecorderCase { "ShortLoopAsExpected", 200'000, 200'000, true },
        RecorderCase { "ShortLoopLonger", 200'000, 200'050, true },
        RecorderCase { "LongLoopAsExpected", 900'001, 900'001, true },
        RecorderCase { "LongLoopShortestAllowed", 900'001, 899'937, true },
        RecorderCase { "LongLoopLongestAllowed", 900'001, 900'065, true },
        RecorderCase { "LongLoopTooShort", 900'001, 899'936, false },
        RecorderCase { "LongLoopTooLong", 900'001, 900'066, false },
        RecorderCase { "ShortLoopTooLong", 200'000, 200'065, false }),
    recorderName);

TEST_F(WaveformCacheTest, ASeededLoopIsAnsweredWithoutReadingItsSamples)
{
    const WaveformPeaks::Result computed = WaveformPeaks::compute(path);
    ASSERT_TRUE(computed.summary);
    // The summary was computed outside the cache, so it does not count in computations(), which
    // stays 0 below. The stamp has to be that of the file as it is now, or the entry would not be
    // used.
    cache.seed(path, WaveformPeaks::stamp(path), computed.summary);
    EXPECT_EQ(cache.cached(path), computed.summary);
    ASSERT_TRUE(ask(path));
    EXPECT_TRUE(answers[0].fromCache);
    EXPECT_EQ(answers[0].summary, computed.summary);
    EXPECT_EQ(cache.computations(), 0);

    // Seeded with a stamp the file no longer has: read again.
    WaveformFileStamp stale = WaveformPeaks::stamp(path);
    // The time still matches; a differing size alone has to make the entry stale. This seed also
    // takes the place of the good one above, otherwise the next request would be answered from the
    // cache.
    stale.size += 4;
    cache.seed(path, stale, computed.summary);
    ASSERT_TRUE(ask(path));
    EXPECT_FALSE(answers[1].fromCache);
    EXPECT_EQ(cache.computations(), 1);
}
