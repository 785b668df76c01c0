// A listing times a loop in the pedal's format from its header alone, and hands anything else
// to the decoder the program set up: a header that does not tell the truth is never believed.
#include "formats/LoopLength.h"

#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>
#include <sndfile.h>

namespace {

QStringList gTimed;

double recordingDecoder(const QString& path)
{
    gTimed.append(path);
    return 7.25;
}

struct LoopCase {
    const char* name;
    // Writes the loop at `path`; false when the fixture could not be made.
    bool (*make)(const QString& path);
    bool fromHeader; // timed without the decoder
    double seconds; // with the decoder giving 7.25
};

void PrintTo(const LoopCase& c, std::ostream* os)
{
    *os << c.name;
}

bool pedalLoop(const QString& path)
{
    return testsupport::writePedalWav(path, 0.5);
}

bool truncatedPedalLoop(const QString& path)
{
    // Its header announces half a second; the file holds a tenth of it.
    return testsupport::writePedalWav(path, 0.5)
        && testsupport::writeAll(path, testsupport::readAll(path).left(44 + 4 * 2205));
}

bool sixteenBitStereo(const QString& path)
{
    return testsupport::writeSound(
        path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, testsupport::sine(440.0, 0.5, 48000, 0.5, 2));
}

bool shorterThanAHeader(const QString& path)
{
    return testsupport::writeAll(path, QByteArrayLiteral("RIFF\x24\x00\x00\x00WAVEfmt "));
}

bool linkToAPedalLoop(const QString& path)
{
    const QString target = path + QStringLiteral(".target");
    return testsupport::writePedalWav(target, 0.5) && QFile::link(target, path);
}

class LoopLengthTest : public ::testing::TestWithParam<LoopCase> {
protected:
    void SetUp() override { gTimed.clear(); }
    void TearDown() override { LoopLength::setDecoderTimer(m_programs); }
    const LoopLength::Timer m_programs = LoopLength::decoderTimer();
    QTemporaryDir dir;
};

TEST_P(LoopLengthTest, OnlyATruePedalHeaderIsTimedWithoutTheDecoder)
{
    const LoopCase& c = GetParam();
    const QString loop = dir.filePath(QStringLiteral("LOOPER.WAV"));
    ASSERT_TRUE(c.make(loop));

    LoopLength::setDecoderTimer(&recordingDecoder);
    EXPECT_DOUBLE_EQ(LoopLength::seconds(loop), c.seconds);
    EXPECT_EQ(gTimed.isEmpty(), c.fromHeader);
    EXPECT_EQ(LoopLength::pedalFrames(loop).has_value(), c.fromHeader);

    // Without a decoder, what the header cannot tell is unknown, never guessed from it.
    LoopLength::setDecoderTimer(nullptr);
    EXPECT_DOUBLE_EQ(LoopLength::seconds(loop), c.fromHeader ? c.seconds : 0.0);
}

INSTANTIATE_TEST_SUITE_P(Loops, LoopLengthTest,
    ::testing::Values(LoopCase { "PedalFormat", pedalLoop, true, 0.5 },
        LoopCase { "PedalHeaderLongerThanTheFile", truncatedPedalLoop, false, 7.25 },
        LoopCase { "SixteenBitStereo", sixteenBitStereo, false, 7.25 },
        LoopCase { "ShorterThanAHeader", shorterThanAHeader, false, 7.25 },
        // The volume's rule: no link is followed, not even to a good loop.
        LoopCase { "LinkToAPedalLoop", linkToAPedalLoop, false, 7.25 }),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

} // namespace
