// Sample rates outside 1,000..768,000 Hz are refused before any work: a 1 Hz file would become
// a loop of minutes from a few samples (and gigabytes of converted audio), a 4 GHz one makes
// libsndfile fail with an internal error.
#include "../device/VolumeFixture.h"
#include "TestSupport.h"
#include "audio/AudioConverter.h"
#include "audio/AudioSource.h"
#include "audio/MusicTools.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

namespace {

// The rate is unsigned because the largest case, 4,000,000,000, does not fit a signed 32-bit
// integer.
struct RateCase {
    const char* name;
    std::uint32_t rate;
    bool accepted;
};

// Test names show the case, not its bytes.
void PrintTo(const RateCase& c, std::ostream* os)
{
    *os << c.name;
}

// Both limits are tested from both sides and belong to the accepted range: 999 is refused and 1000
// accepted, 768,000 accepted and 768,001 refused. kRefused below picks entries by index, so a
// change of order here must be carried over there.
const RateCase kRates[] = {
    { "OneHz", 1, false },
    { "Hz999", 999, false },
    { "Hz1000", 1000, true },
    { "Hz768000", 768000, true },
    { "Hz768001", 768001, false },
    { "FourGHz", 4000000000u, false },
};

class SampleRateRangeTest : public ::testing::TestWithParam<RateCase> {
protected:
    // Returns an empty string when the file could not be written, so a caller has to check the
    // path before using it.
    QString write()
    {
        const QString path = files.filePath(QStringLiteral("rate.wav"));
        return testsupport::writeAll(path, testsupport::wave16MonoAt(GetParam().rate)) ? path : QString();
    }
    QTemporaryDir files;
};

TEST_P(SampleRateRangeTest, InspectionAndConversionStateTheRange)
{
    const QString path = write();
    ASSERT_FALSE(path.isEmpty());
    QString why;
    const auto probe = AudioConverter::probe(path, &why);
    EXPECT_EQ(probe.has_value(), GetParam().accepted) << why.toStdString();
    EXPECT_EQ(MusicTools::isReadableAudio(path), GetParam().accepted);
    // The remaining checks describe a refusal and would fail for a rate within the range.
    if (GetParam().accepted)
        return;
    EXPECT_TRUE(why.contains(QLatin1String("1,000 to 768,000 Hz"))) << why.toStdString();
    AudioSource::Error refused;
    EXPECT_FALSE(AudioSource::open(path, &refused).has_value());
    EXPECT_EQ(refused.code, AudioSource::Failure::RateRefused);
    // Opening the source and probing must explain the refusal in the same words, not merely both
    // mention the range.
    EXPECT_EQ(refused.text, why);
    EXPECT_TRUE(MusicTools::unreadableReason(path).contains(QLatin1String("1,000 to 768,000 Hz")));
    EXPECT_EQ(MusicTools::setAudioTimeForFile(path), 0.0);

    const QString out = files.filePath(QStringLiteral("out.wav"));
    const AudioConverter::Result r = AudioConverter::convert(path, out);
    EXPECT_EQ(r.status, AudioConverter::Status::Unreadable);
    EXPECT_TRUE(r.error.contains(QLatin1String("1,000 to 768,000 Hz"))) << r.error.toStdString();
    // The refusal has to come before the output is created, so not even an empty file may be left.
    EXPECT_FALSE(QFileInfo::exists(out));
}

// GoogleTest builds the test name from this text and accepts only letters, digits and underscores,
// without duplicates. That is why the cases are called "Hz999" and not "999 Hz".
std::string caseName(const ::testing::TestParamInfo<RateCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Rates, SampleRateRangeTest, ::testing::ValuesIn(kRates), caseName);

// A separate fixture type gives the command line test its own list of rates while it still uses
// write() and the directory. Tests of the base fixture are not run again for it.
class RefusedRateCliTest : public SampleRateRangeTest { };

TEST_P(RefusedRateCliTest, CommandLineRefusesWithTheRangeAndLeavesNothing)
{
    const QString path = write();
    auto r = testsupport::runBrumoctl({ QStringLiteral("inspect"), path });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("1,000 to 768,000 Hz")) << r.err.toStdString();

    const QString out = files.filePath(QStringLiteral("out.wav"));
    r = testsupport::runBrumoctl({ QStringLiteral("convert"), path, out });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("1,000 to 768,000 Hz")) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would be
    // noticed. Only the input may remain.
    EXPECT_EQ(QDir(files.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("rate.wav") });

    VolumeFixture vol;
    vol.addBank(QStringLiteral("BANK1"), QStringLiteral("Keep"), 1.0, 1);
    // The volume already holds a loop in the bank that the import aims at. Equal snapshots before
    // and after show that the refused import did not touch it.
    const auto before = vol.snapshot();
    r = testsupport::runBrumoctl(
        { QStringLiteral("--volume"), vol.root(), QStringLiteral("import"), QStringLiteral("BANK1"), path });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("1,000 to 768,000 Hz")) << r.err.toStdString();
    EXPECT_EQ(vol.snapshot(), before);
}

// The four entries of kRates that are marked as not accepted: 1, 999, 768,001 and 4,000,000,000
// Hz.
const RateCase kRefused[] = { kRates[0], kRates[1], kRates[4], kRates[5] };
INSTANTIATE_TEST_SUITE_P(Rates, RefusedRateCliTest, ::testing::ValuesIn(kRefused), caseName);

} // namespace
