/*
 * Opens a set of prepared paths as audio and checks that each outcome carries the right failure
 * code and text, then does the same for one path that cannot be written. The inputs are built
 * first in a temporary folder and a table pairs them with their expected results. Every row goes
 * through both openAudio and refusedRate, so the two must agree on which files are turned down for
 * their sample rate.
 */
#include "formats/SoundFile.h"

#include "TestSupport.h"
#include "formats/LittleEndian.h"

#include <QDir>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <span>

namespace {

// Each way a file fails to open as audio carries its own code; the texts stay the ones people
// and logs have always seen.
TEST(SoundFile, FailuresOfOpeningCarryTheirCode)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto at = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    ASSERT_TRUE(QDir().mkpath(at("folder.wav")));
    ASSERT_TRUE(testsupport::writeAll(at("words.wav"), "these are words, not sound\n"));
    ASSERT_TRUE(testsupport::writeAll(at("slow.wav"), testsupport::wave16MonoAt(1)));
    // Above 2147483647, so the rate does not fit the signed int in SF_INFO; the expected text must
    // still name it unchanged.
    ASSERT_TRUE(testsupport::writeAll(at("fast.wav"), testsupport::wave16MonoAt(4000000000u)));
    ASSERT_TRUE(testsupport::writeAll(at("fine.wav"), testsupport::wave16MonoAt(8000)));

    struct Case {
        const char* file;
        SoundFile::Failure code;
        QString text; // empty: libsndfile's own words
    };
    const Case cases[] = {
        { "missing.wav", SoundFile::Failure::Missing, QStringLiteral("no such file") },
        { "folder.wav", SoundFile::Failure::NotAFile, QStringLiteral("not a file") },
        { "words.wav", SoundFile::Failure::NotAudio, QString() },
        { "slow.wav", SoundFile::Failure::RateRefused, SoundFile::rateProblem(1) },
        { "fast.wav", SoundFile::Failure::RateRefused, SoundFile::rateProblem(4000000000u) },
        { "fine.wav", SoundFile::Failure::None, QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // libsndfile wants the format field zero when it opens a file for reading, so the
        // structure is cleared for each case.
        SF_INFO info {};
        SoundFile::Error why;
        const SoundFile f = SoundFile::openAudio(at(c.file), info, &why);
        EXPECT_EQ(static_cast<bool>(f), c.code == SoundFile::Failure::None);
        EXPECT_EQ(why.code, c.code);
        // An empty expectation skips the comparison, as libsndfile's wording may differ between
        // versions.
        if (!c.text.isEmpty()) {
            EXPECT_EQ(why.text, c.text);
        }
        if (c.code != SoundFile::Failure::None) {
            EXPECT_FALSE(why.text.isEmpty());
        }
        // Empty for the other failures too: a missing file or plain text is not reported as a
        // refused rate.
        EXPECT_EQ(SoundFile::refusedRate(at(c.file)), c.code == SoundFile::Failure::RateRefused ? c.text : QString());
    }

    SF_INFO out {};
    out.samplerate = 44100;
    out.channels = 1;
    out.format = SF_FORMAT_WAV | SF_FORMAT_PCM_32;
    SoundFile::Error why;
    // The parent folders were not created, so the open fails although the format itself is valid.
    EXPECT_FALSE(SoundFile::openWrite(at("no/such/folder.wav"), out, &why));
    EXPECT_EQ(why.code, SoundFile::Failure::Unwritable);
    EXPECT_FALSE(why.text.isEmpty());
}

} // namespace
