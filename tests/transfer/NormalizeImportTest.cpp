#include "../device/VolumeFixture.h"
#include "TestSupport.h"
#include "audio/AudioSource.h"
#include "audio/LoopAnalysis.h"
#include "device/BankScan.h"
#include "transfer/TransferCore.h"

#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <sndfile.h>

namespace {

constexpr double kTarget = -14.0;

struct Source {
    int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    int rate = 48000;
    int channels = 1;
    std::vector<double> samples;
};

Source quietSine()
{
    // About -40 LUFS, at another rate and in two channels: converted in any case.
    return { SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, testsupport::sine(440.0, 0.014, 48000, 8.0, 2) };
}

Source loudPedalSine()
{
    // Already in the pedal's format and about -6 LUFS: the gain alone makes it a conversion.
    return { SF_FORMAT_WAV | SF_FORMAT_PCM_32, 44100, 1, testsupport::sine(997.0, 0.7, 44100, 8.0) };
}

Source peakyBursts()
{
    // Short bursts at -10 dBFS in near-silence: far below the target in loudness, so the gain
    // that would reach it would push the bursts over full scale; the true-peak rule limits it.
    std::vector<double> s(8 * 44100, 0.0);
    const double a = std::pow(10.0, -10.0 / 20.0);
    for (size_t at = 0; at < s.size(); at += 22050)
        for (size_t i = 0; i < 88 && at + i < s.size(); ++i)
            s[at + i] = a * std::sin(2.0 * std::numbers::pi * 3000.0 * static_cast<double>(i) / 44100.0);
    return { SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 1, s };
}

Source clicksOnAQuietBed()
{
    // A quiet bed with a full-scale click every half second: its loudness is far below the
    // target while its peaks already stand above the ceiling, so the gain goes down, not up.
    std::vector<double> s = testsupport::sine(220.0, 0.01, 44100, 6.0);
    for (size_t at = 0; at < s.size(); at += 22050)
        s[at] = 0.999;
    return { SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, s };
}

struct NormalizeCase {
    const char* name;
    std::function<Source()> source;
    bool reachesTarget; // else: limited by the true peak, so quieter than the target
};

class NormalizeImport : public ::testing::TestWithParam<NormalizeCase> { };

LoopAnalysis::Result measureLoop(const QString& path)
{
    std::optional<AudioSource> loop = AudioSource::open(path);
    if (!loop) {
        LoopAnalysis::Result none;
        none.failure = LoopAnalysis::Failure::Unreadable;
        return none;
    }
    return LoopAnalysis::measureSource(*loop);
}

TEST_P(NormalizeImport, LandsOnTheTargetWithoutPassingMinusOneDbtp)
{
    VolumeFixture vol;
    vol.addBank(QStringLiteral("BANK2"), QStringLiteral("Old"), 1.0, 0);
    const std::vector<BrumoModel> banks = BankScan::scanVolume(vol.root()).value();
    QTemporaryDir files;
    const QString in = files.filePath(QStringLiteral("in.wav"));
    const Source s = GetParam().source();
    ASSERT_TRUE(testsupport::writeSound(in, s.format, s.rate, s.channels, s.samples));

    TransferCore::ImportOptions options;
    options.normalizeLufs = kTarget;
    const TransferCore::Result r = TransferCore::importFile(in, banks.front(), 0, options);
    ASSERT_TRUE(r.ok()) << r.cause.toStdString();

    const QString loop = vol.loopPath(QStringLiteral("BANK2"));
    EXPECT_NE(testsupport::readAll(loop), testsupport::readAll(in)) << "a gain was asked for: converted";
    const LoopAnalysis::Result out = measureLoop(loop);
    ASSERT_TRUE(out.ok()) << out.error.toStdString();
    EXPECT_LE(out.levels.truePeakDbtp, LoopAnalysis::kMaxTruePeakDbtp + 0.1);
    // What the user is told matches what the loop on the pedal measures.
    ASSERT_TRUE(r.normalised.has_value());
    EXPECT_EQ(r.normalised->targetLufs, kTarget);
    EXPECT_NEAR(r.normalised->reachedLufs, out.levels.loudnessLufs, 0.5);
    const QString told = TransferCore::normalisedText(*r.normalised);
    if (GetParam().reachesTarget) {
        EXPECT_NEAR(out.levels.loudnessLufs, kTarget, 0.5);
        EXPECT_FALSE(r.normalised->peakLimited);
        EXPECT_EQ(told, QStringLiteral("Normalised to −14 LUFS."));
    } else {
        EXPECT_LT(out.levels.loudnessLufs, kTarget - 3.0);
        EXPECT_NEAR(out.levels.truePeakDbtp, LoopAnalysis::kMaxTruePeakDbtp, 0.3) << "as loud as the rule allows";
        EXPECT_TRUE(r.normalised->peakLimited);
        // The level reached, never the target, and the cause.
        EXPECT_EQ(told,
            QStringLiteral("Normalised to %1, short of −14 LUFS: its peaks limit the gain.")
                .arg(TransferCore::lufsText(r.normalised->reachedLufs)));
        EXPECT_NE(TransferCore::lufsText(r.normalised->reachedLufs), QStringLiteral("−14 LUFS"));
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, NormalizeImport,
    ::testing::Values(NormalizeCase { "QuietStereo48k", quietSine, true },
        NormalizeCase { "LoudInThePedalsFormat", loudPedalSine, true },
        NormalizeCase { "PeakyBursts", peakyBursts, false },
        NormalizeCase { "ClicksOnAQuietBed", clicksOnAQuietBed, false }),
    [](const ::testing::TestParamInfo<NormalizeCase>& info) { return std::string(info.param.name); });

TEST(NormalizeImportSilence, ASilentFileInThePedalsFormatIsStillCopiedAsItIs)
{
    // Silence has no loudness to bring anywhere: no gain, so the direct copy stays.
    VolumeFixture vol;
    vol.addBank(QStringLiteral("BANK2"), QStringLiteral("Old"), 1.0, 0);
    const std::vector<BrumoModel> banks = BankScan::scanVolume(vol.root()).value();
    QTemporaryDir files;
    const QString in = files.filePath(QStringLiteral("silence.wav"));
    ASSERT_TRUE(
        testsupport::writeSound(in, SF_FORMAT_WAV | SF_FORMAT_PCM_32, 44100, 1, std::vector<double>(44100, 0.0)));
    TransferCore::ImportOptions options;
    options.normalizeLufs = kTarget;
    const TransferCore::Result r = TransferCore::importFile(in, banks.front(), 0, options);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(testsupport::readAll(vol.loopPath(QStringLiteral("BANK2"))), testsupport::readAll(in));
    ASSERT_TRUE(r.normalised.has_value());
    EXPECT_EQ(TransferCore::normalisedText(*r.normalised), QStringLiteral("Not normalised: it is silent."));
}

TEST(NormalizeImportWords, LoudnessTexts)
{
    EXPECT_EQ(TransferCore::lufsText(-14.0), QStringLiteral("−14 LUFS"));
    EXPECT_EQ(TransferCore::lufsText(-21.06), QStringLiteral("−21.1 LUFS"));
    EXPECT_EQ(TransferCore::lufsText(-0.01), QStringLiteral("0 LUFS"));
    EXPECT_EQ(TransferCore::normalisedText({ -14.0, -21.1, true }),
        QStringLiteral("Normalised to −21.1 LUFS, short of −14 LUFS: its peaks limit the gain."));
}

} // namespace
