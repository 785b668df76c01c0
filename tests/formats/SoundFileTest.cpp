#include "formats/SoundFile.h"

#include "TestSupport.h"
#include "formats/LittleEndian.h"

#include <QDir>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <span>

namespace {

// A 16-bit mono WAVE file whose header states `rate`, built byte by byte (libsndfile will not
// write rates outside its own range).
QByteArray waveAt(std::uint32_t rate)
{
    QByteArray b("RIFF\0\0\0\0WAVEfmt \x10\0\0\0", 20);
    b += QByteArray(16, '\0') + QByteArray("data\0\0\0\0", 8) + QByteArray(400, '\x10');
    const auto s = std::span(reinterpret_cast<std::uint8_t*>(b.data()), static_cast<size_t>(b.size()));
    le::putU32(s, 4, static_cast<std::uint32_t>(b.size() - 8));
    le::putU16(s, 20, 1);
    le::putU16(s, 22, 1);
    le::putU32(s, 24, rate);
    le::putU32(s, 28, rate * 2);
    le::putU16(s, 32, 2);
    le::putU16(s, 34, 16);
    le::putU32(s, 40, 400);
    return b;
}

// Each way a file fails to open as audio carries its own code; the texts stay the ones people
// and logs have always seen.
TEST(SoundFile, FailuresOfOpeningCarryTheirCode)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto at = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    ASSERT_TRUE(QDir().mkpath(at("folder.wav")));
    ASSERT_TRUE(testsupport::writeAll(at("words.wav"), "these are words, not sound\n"));
    ASSERT_TRUE(testsupport::writeAll(at("slow.wav"), waveAt(1)));
    ASSERT_TRUE(testsupport::writeAll(at("fast.wav"), waveAt(4000000000u)));
    ASSERT_TRUE(testsupport::writeAll(at("fine.wav"), waveAt(8000)));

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
        SF_INFO info {};
        SoundFile::Error why;
        const SoundFile f = SoundFile::openAudio(at(c.file), info, &why);
        EXPECT_EQ(static_cast<bool>(f), c.code == SoundFile::Failure::None);
        EXPECT_EQ(why.code, c.code);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(why.text, c.text);
        }
        if (c.code != SoundFile::Failure::None) {
            EXPECT_FALSE(why.text.isEmpty());
        }
        EXPECT_EQ(SoundFile::refusedRate(at(c.file)), c.code == SoundFile::Failure::RateRefused ? c.text : QString());
    }

    SF_INFO out {};
    out.samplerate = 44100;
    out.channels = 1;
    out.format = SF_FORMAT_WAV | SF_FORMAT_PCM_32;
    SoundFile::Error why;
    EXPECT_FALSE(SoundFile::openWrite(at("no/such/folder.wav"), out, &why));
    EXPECT_EQ(why.code, SoundFile::Failure::Unwritable);
    EXPECT_FALSE(why.text.isEmpty());
}

} // namespace
