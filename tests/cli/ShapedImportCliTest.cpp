// brumoctl import with the options that shape the loop: the selection's seam, the fit to bars,
// and every value it refuses, before anything is written.
#include "../device/VolumeFixture.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <sndfile.h>

namespace {

using testsupport::runBrumoctl;

// Runs brumoctl import on generated sound files and checks the loop that lands in BANK1, or that a
// refused option changes nothing. A shared fixture builds a volume with one filled bank and a
// five-second tone, and import() puts the options under test into the command line. Accepted
// imports are judged by reading the loop back: the step from its last sample to its first, or its
// exact frame count. Refused ones are judged by exit code, message and a snapshot of the volume
// taken just before the run. Both tables feed parameterized tests, so a new case is a new row.
constexpr int kRate = 44100;
// A period of exactly 100 frames: every rising crossing falls at the same place between two
// samples, so a cut from one to another is a whole number of periods and the seam's step is the
// tone's own. (With a period of fractional frames two crossings differ by up to a sample and no
// cut can promise that.) The phase keeps every sample off zero.
constexpr double kToneHz = 441.0;
constexpr double kToneAmplitude = 0.8;

// With 100 frames to a period, the 0.3 rad phase shifts the wave by about 4.77 frames, so it rises
// through zero between frames 95 and 96 of each hundred and no sample lands on the crossing
// itself.
std::vector<double> tone(double seconds)
{
    std::vector<double> s(static_cast<size_t>(seconds * kRate));
    for (size_t n = 0; n < s.size(); ++n)
        s[n] = kToneAmplitude * std::sin(2.0 * std::numbers::pi * kToneHz * static_cast<double>(n) / kRate + 0.3);
    return s;
}

// Gives an empty vector when the loop can't be opened, which the callers' size checks turn into a
// failure. The buffer has one double per frame while libsndfile writes one per channel, so this
// holds for single-channel loops only.
std::vector<double> loopSamples(const QString& path)
{
    // libsndfile wants the format field zero before it opens a file for reading, hence the empty
    // braces.
    SF_INFO info {};
    SNDFILE* f = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    if (!f)
        return {};
    std::vector<double> s(static_cast<size_t>(info.frames));
    sf_readf_double(f, s.data(), info.frames);
    sf_close(f);
    return s;
}

class ShapedImportCliTest : public ::testing::Test {
protected:
    // A fatal assertion here makes GoogleTest skip the test body, so no case runs without its bank
    // or its tone.
    void SetUp() override
    {
        vol.addBank(QStringLiteral("BANK1"), QStringLiteral("Old"), 1.0, 0);
        ASSERT_TRUE(testsupport::writeAll(vol.bank(QStringLiteral("BANK1")) + QStringLiteral("/SYS.SYS"), "\x01\x01"));
        tonePath = files.filePath(QStringLiteral("Tone.wav"));
        ASSERT_TRUE(testsupport::writeSound(tonePath, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 1, tone(5.0)));
    }
    testsupport::ProcessResult import(const QStringList& options, const QString& file)
    {
        QStringList args { QStringLiteral("--volume"), vol.root(), QStringLiteral("import") };
        // The options go after the subcommand and before the two positional arguments, bank and
        // file.
        args << options << QStringLiteral("BANK1") << file;
        return runBrumoctl(args);
    }
    QString loop() const { return vol.loopPath(QStringLiteral("BANK1")); }
    // GoogleTest builds a new fixture for each case, so neither the volume nor the sources carry
    // over from one to the next.
    VolumeFixture vol;
    QTemporaryDir files;
    QString tonePath;
};

struct SeamCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and made of letters
    // and digits.
    const char* name;
    QStringList options;
    // Whether the loop played end-to-start meets itself smoothly: no larger step than the
    // tone's own largest step from one sample to the next.
    bool smooth;
};

// The base already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test.
class SeamCliTest : public ShapedImportCliTest, public ::testing::WithParamInterface<SeamCase> { };

TEST_P(SeamCliTest, LoopMeetsItselfAtTheSeam)
{
    const auto r = import(GetParam().options, tonePath);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const std::vector<double> s = loopSamples(loop());
    // The selection is about 2.0 s, or 1.8 s once stretched from 100 to 110 BPM, so more than one
    // second is expected in each case. This also keeps front() and back() below off an empty
    // vector.
    ASSERT_GT(s.size(), static_cast<size_t>(kRate));
    // Two neighbouring samples of a sine differ most around a zero crossing, by 2·sin(π·f/rate)
    // times the amplitude: here 2 × 0.0314 × 0.8, about 0.050.
    const double ownStep = 2.0 * std::sin(std::numbers::pi * kToneHz / kRate) * kToneAmplitude;
    const double seam = std::fabs(s.front() - s.back());
    if (GetParam().smooth) {
        EXPECT_LE(seam, ownStep + 1e-6) << "first " << s.front() << " last " << s.back();
    } else {
        // The handles fall near frames 22107.3 and 110413.2, some 5.8 frames more than 883 whole
        // periods. The ends then differ by roughly 0.16, well over the limit of 0.075, so the
        // margin doesn't hang on how the handles are rounded.
        EXPECT_GT(seam, ownStep * 1.5) << "first " << s.front() << " last " << s.back();
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, SeamCliTest,
    ::testing::Values(SeamCase { "SnappedToRisingCrossings",
                          { QStringLiteral("--start"), QStringLiteral("0.5013"), QStringLiteral("--end"),
                              QStringLiteral("0:02.5037") },
                          true },
        // The same handles unsnapped cut the tone mid-swing: the check catches a bad seam.
        SeamCase { "UnsnappedCutMidSwing",
            { QStringLiteral("--no-snap"), QStringLiteral("--start"), QStringLiteral("0.5013"), QStringLiteral("--end"),
                QStringLiteral("2.5037") },
            false },
        SeamCase { "UnsnappedWithAFade",
            { QStringLiteral("--no-snap"), QStringLiteral("--fade"), QStringLiteral("5"), QStringLiteral("--start"),
                QStringLiteral("0.5013"), QStringLiteral("--end"), QStringLiteral("2.5037") },
            true },
        SeamCase { "SnappedAndStretched",
            { QStringLiteral("--start"), QStringLiteral("0.5013"), QStringLiteral("--end"), QStringLiteral("2.5037"),
                QStringLiteral("--tempo"), QStringLiteral("100"), QStringLiteral("--stretch-to"), QStringLiteral("110"),
                QStringLiteral("--fade"), QStringLiteral("2") },
            true }),
    [](const ::testing::TestParamInfo<SeamCase>& info) { return std::string(info.param.name); });

TEST_F(ShapedImportCliTest, BarsFitTheSelectionAtTheGivenTempo)
{
    // 4 bars of 4 beats at 96 BPM from 0.25 s: 10 s exactly, 441,000 frames.
    const auto r
        = import({ QStringLiteral("--no-snap"), QStringLiteral("--start"), QStringLiteral("0.25"),
                     QStringLiteral("--tempo"), QStringLiteral("96"), QStringLiteral("--bars"), QStringLiteral("4") },
            [&] {
                // The selection ends at 10.25 s, past the fixture's five-second tone, so a 12 s
                // source is needed. The lambda is called on the spot, which writes the file before
                // brumoctl starts; the second import reads it again.
                const QString longer = files.filePath(QStringLiteral("Longer.wav"));
                testsupport::writeSound(longer, SF_FORMAT_WAV | SF_FORMAT_PCM_24, kRate, 1, tone(12.0));
                return longer;
            }());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(loopSamples(loop()).size(), 441000u);
    // A 44-byte header and four bytes for each frame.
    EXPECT_EQ(QFileInfo(loop()).size(), 44 + 441000 * 4);
    // 3 bars of 5 beats stretched from 96 to 120 BPM: 9.375 s at 96, 7.5 s at 120.
    const auto s = import({ QStringLiteral("--no-snap"), QStringLiteral("--tempo"), QStringLiteral("96"),
                              QStringLiteral("--bars"), QStringLiteral("3"), QStringLiteral("--beats-per-bar"),
                              QStringLiteral("5"), QStringLiteral("--stretch-to"), QStringLiteral("120") },
        files.filePath(QStringLiteral("Longer.wav")));
    ASSERT_EQ(s.exitCode, 0) << s.err.toStdString();
    // The second import has replaced the first loop at the same path. 15 beats at 96 BPM last
    // 9.375 s, and 9.375 × 96 / 120 = 7.5 s, or 330,750 frames; the stretched length must match to
    // the frame.
    EXPECT_EQ(loopSamples(loop()).size(), static_cast<size_t>(7.5 * kRate));
}

struct RefusalCase {
    const char* name;
    QStringList options;
    const char* cause; // in the message
};

class RefusedShapeCliTest : public ShapedImportCliTest, public ::testing::WithParamInterface<RefusalCase> { };

TEST_P(RefusedShapeCliTest, ExitsTwoWithTheCauseAndLeavesTheBank)
{
    // 12 minutes at 1 kHz, 8 bits: small, and long enough to stretch past 21 minutes.
    const QString twelveMinutes = files.filePath(QStringLiteral("Long.wav"));
    // Stretched from 60 to 30 BPM, the 12 minutes would become 24.
    ASSERT_TRUE(testsupport::writeSound(
        twelveMinutes, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1000, 1, std::vector<double>(12 * 60 * 1000, 0.25)));
    QStringList options = GetParam().options;
    // LONG is a marker of this table, not an option: removeAll takes it out before the command
    // line is built, and its count tells which source to import. That is why the options are
    // copied from the constant parameter first.
    const bool isLong = options.removeAll(QStringLiteral("LONG")) > 0;
    // Taken right before the run, so any difference afterwards comes from the import. The sources
    // lie in a separate folder and don't show in it.
    const auto before = vol.snapshot();
    const auto r = import(options, isLong ? twelveMinutes : tonePath);
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(QLatin1String(GetParam().cause))) << r.err.toStdString();
    EXPECT_EQ(vol.snapshot(), before);
    // A temporary left behind would be a hidden file, so these are looked for by themselves.
    EXPECT_EQ(testsupport::hiddenLeftovers(vol.root()), QStringList {});
}

QStringList opts(std::initializer_list<const char*> words)
{
    QStringList l;
    for (const char* w : words)
        l << QString::fromUtf8(w);
    return l;
}

// Apart from the value it is about, a row should be acceptable, or another refusal could answer
// first. One bar at 120 BPM lasts 2 s, so BarsAndEnd names the same end twice and only the
// combination is refused. Three bars last 6 s against a 5 s tone, and 100 to 500 BPM is a factor
// of 5 where 4 is the limit.
INSTANTIATE_TEST_SUITE_P(Values, RefusedShapeCliTest,
    ::testing::Values(RefusalCase { "EndBeforeStart", opts({ "--start", "2", "--end", "1" }), "must come after" },
        RefusalCase { "EndEqualsStart", opts({ "--no-snap", "--start", "1", "--end", "1" }), "must come after" },
        RefusalCase { "EndBeyondTheFile", opts({ "--end", "6" }), "--end lies beyond the end of the file" },
        RefusalCase { "StartBeyondTheFile", opts({ "--start", "1:00.000" }), "--start lies beyond" },
        RefusalCase { "StartAsText", opts({ "--start", "soon" }), "--start takes a time" },
        RefusalCase { "SecondsOfSixtyInMinutes", opts({ "--start", "0:60" }), "--start takes a time" },
        RefusalCase { "NegativeStart", opts({ "--start", "-1" }), "--start takes a time" },
        RefusalCase { "TempoZero", opts({ "--tempo", "0", "--bars", "1" }), "--tempo takes a tempo in BPM above 0" },
        RefusalCase { "TempoNegative", opts({ "--tempo=-120", "--bars", "1" }), "--tempo takes a tempo" },
        RefusalCase { "TempoNaN", opts({ "--tempo", "nan", "--bars", "1" }), "--tempo takes a tempo" },
        RefusalCase { "TempoInfinite", opts({ "--tempo", "inf", "--bars", "1" }), "--tempo takes a tempo" },
        RefusalCase { "TempoAsText", opts({ "--tempo", "fast", "--bars", "1" }), "--tempo takes a tempo" },
        RefusalCase { "StretchToZero", opts({ "--tempo", "100", "--stretch-to", "0" }), "--stretch-to takes a tempo" },
        RefusalCase { "StretchTooFar", opts({ "--tempo", "100", "--stretch-to", "500" }), "more than 4 times" },
        RefusalCase { "BarsZero", opts({ "--tempo", "120", "--bars", "0" }), "--bars takes a whole number" },
        RefusalCase { "BarsBeyondTheFile", opts({ "--tempo", "120", "--bars", "3" }), "run beyond the end" },
        RefusalCase { "BarsAndEnd", opts({ "--tempo", "120", "--bars", "1", "--end", "2" }), "exclude each other" },
        RefusalCase { "NoTempoHeard", opts({ "--bars", "1" }), "give it with --tempo" },
        RefusalCase { "FadeTooLong", opts({ "--fade", "80" }), "--fade takes 0 to 50 milliseconds" },
        RefusalCase { "UnknownEngine", opts({ "--engine", "fastest" }), "--engine takes finer or faster" },
        RefusalCase { "ResultOverTwentyOneMinutes", opts({ "LONG", "--tempo", "60", "--stretch-to", "30" }),
            "longer than the pedal's 21 minutes" }),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

} // namespace
