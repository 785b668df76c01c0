// Every reader of a loop on the pedal's volume goes through one door (SoundFile::openLoop): the
// bank scan's length, playback, the analysis and the overview. A volume anyone could have
// labelled as the pedal holds, under a bank's LOOPER.WAV, whatever it likes; each reader
// refuses the same things for the same reason, and reads a real loop alike.
#include "TestSupport.h"
#include "audio/AudioSource.h"
#include "audio/LoopAnalysis.h"
#include "audio/MusicTools.h"
#include "audio/WaveformPeaks.h"
#include "formats/SoundFile.h"
#include "platform/media/PcmDecoder.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::writeAll;

constexpr int kRate = 44100;
constexpr int kFrames = 3 * kRate + 17; // more than one read block, not a whole number of them

// A volume-like folder: the bank's loop, and a real loop outside the bank to point at.
struct Volume {
    QTemporaryDir dir;
    QString loop() const { return dir.filePath(QStringLiteral("BANK0/LOOPER.WAV")); }
    QString outside() const { return dir.filePath(QStringLiteral("outside.wav")); }
};

// ---- the hostile loops ----

struct Hostile {
    const char* name;
    std::function<bool(const Volume&)> make;
    SoundFile::Failure door; // what the door says
    const char* says; // part of every reader's reason
};

bool encodedLink(const QString& target, const QString& at)
{
    return ::link(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
}

const Hostile kHostile[] = {
    { "SymbolicLink", [](const Volume& v) { return QFile::link(v.outside(), v.loop()); }, SoundFile::Failure::Refused,
        "is a symbolic link" },
    { "HardLink", [](const Volume& v) { return encodedLink(v.outside(), v.loop()); }, SoundFile::Failure::Refused,
        "has 2 hard links" },
    // Opened for reading, a FIFO would block until a writer comes: the reader must not hang.
    { "Fifo", [](const Volume& v) { return ::mkfifo(QFile::encodeName(v.loop()).constData(), 0644) == 0; },
        SoundFile::Failure::Refused, "is a FIFO" },
    { "Folder", [](const Volume& v) { return QDir().mkpath(v.loop()); }, SoundFile::Failure::Refused, "is a folder" },
    // Sparse: a real header, then more than 32-bit WAVE sizes can describe.
    { "LargerThanAWaveFile",
        [](const Volume& v) {
            if (!testsupport::writePedalWav(v.loop(), 0.1))
                return false;
            return ::truncate(QFile::encodeName(v.loop()).constData(), SoundFile::kMaxLoopBytes + 1) == 0;
        },
        SoundFile::Failure::TooLarge, "more than the" },
    // A copy cut off inside its header.
    { "TruncatedHeader", [](const Volume& v) { return writeAll(v.loop(), testsupport::readAll(v.outside()).left(30)); },
        SoundFile::Failure::NotAudio, "holds no audio" },
};

void PrintTo(const Hostile& h, std::ostream* os)
{
    *os << h.name;
}

// ---- the readers ----

// What a reader made of the loop: its samples when it hands them over (the door, playback),
// otherwise what it measured of them; or why it refused.
struct Reading {
    bool ok = false;
    QString why;
    qint64 frames = 0;
    std::vector<float> samples; // every sample, where the reader gives them
    float peak = 0.0f; // the largest magnitude seen
};

Reading byDoor(const QString& path)
{
    Reading r;
    SF_INFO info {};
    SoundFile::Error why;
    SoundFile file = SoundFile::openLoop(path, info, &why);
    if (!file) {
        r.why = why.text;
        return r;
    }
    r.samples.resize(static_cast<size_t>(info.frames));
    r.ok = sf_readf_float(file.get(), r.samples.data(), info.frames) == info.frames;
    r.frames = info.frames;
    for (float s : r.samples)
        r.peak = std::max(r.peak, std::fabs(s));
    return r;
}

Reading byBankScan(const QString& path)
{
    Reading r;
    AudioSource::Error why;
    const std::optional<AudioSource> source = AudioSource::openLoop(path, &why);
    if (!source) {
        r.why = why.text;
        EXPECT_EQ(MusicTools::loopSeconds(path), 0.0) << "a refused loop has no length";
        return r;
    }
    r.ok = true;
    r.frames = source->frames().value_or(-1);
    EXPECT_DOUBLE_EQ(MusicTools::loopSeconds(path), static_cast<double>(r.frames) / kRate);
    r.peak = -1.0f; // not read
    return r;
}

Reading byAnalysis(const QString& path)
{
    Reading r;
    const LoopAnalysis::Result result = LoopAnalysis::analyseLoop(path);
    r.ok = result.ok();
    r.why = result.error;
    r.frames = result.levels.frames;
    r.peak = static_cast<float>(std::pow(10.0, result.levels.peakDbfs / 20.0));
    return r;
}

Reading byPeaks(const QString& path)
{
    Reading r;
    const WaveformPeaks::Result result = WaveformPeaks::compute(path);
    if (!result.summary) {
        r.why = result.error;
        EXPECT_EQ(WaveformPeaks::stamp(path).size, -1) << "nothing refused is stamped";
        return r;
    }
    r.ok = true;
    r.frames = result.summary->frames;
    for (const WaveformSummary::Column& c : result.summary->buckets)
        r.peak = std::max({ r.peak, std::fabs(c.min), std::fabs(c.max) });
    return r;
}

Reading byPlayback(const QString& path)
{
    Reading r;
    QObject receiver;
    bool failed = false;
    PcmDecoder decoder(path, 100, &receiver,
        PcmDecoder::Events {
            [&](qint64 frames, int, int) { r.frames = frames; },
            [&](const QString& why) {
                failed = true;
                r.why = why;
            },
            [](quint64, qint64) {},
        });
    std::vector<float> piece(4096);
    bool drained = false;
    const bool ended = testsupport::waitUntil(
        [&] {
            const PcmDecoder::Taken taken = decoder.take(piece.data(), piece.size());
            r.samples.insert(
                r.samples.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(taken.samples));
            drained = taken.drained;
            return drained && (failed || !taken.failed);
        },
        10000);
    EXPECT_TRUE(ended) << "the decoder neither played nor refused";
    r.ok = ended && !failed;
    for (float s : r.samples)
        r.peak = std::max(r.peak, std::fabs(s));
    return r;
}

struct Reader {
    const char* name;
    Reading (*read)(const QString& path);
};

void PrintTo(const Reader& r, std::ostream* os)
{
    *os << r.name;
}

const Reader kReaders[] = {
    { "Door", byDoor },
    { "BankScan", byBankScan },
    { "Analysis", byAnalysis },
    { "Peaks", byPeaks },
    { "Playback", byPlayback },
};

// ---- every hostile loop against every reader ----

class HostileLoopTest : public ::testing::TestWithParam<std::tuple<Hostile, Reader>> { };

std::string hostileName(const ::testing::TestParamInfo<std::tuple<Hostile, Reader>>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

TEST_P(HostileLoopTest, IsRefusedWithItsCause)
{
    const auto& [hostile, reader] = GetParam();
    Volume v;
    ASSERT_TRUE(QDir().mkpath(v.dir.filePath(QStringLiteral("BANK0"))));
    ASSERT_TRUE(testsupport::writePedalWav(v.outside(), 0.5));
    ASSERT_TRUE(hostile.make(v));

    const Reading r = reader.read(v.loop());
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.why.contains(QLatin1String(hostile.says))) << r.why.toStdString();
    EXPECT_TRUE(r.samples.empty()) << "nothing is read from what is refused";

    // The door's own code, and the analysis's, which the levels window and brumoctl decide by.
    if (std::string_view(reader.name) == "Door") {
        SF_INFO info {};
        SoundFile::Error why;
        EXPECT_FALSE(SoundFile::openLoop(v.loop(), info, &why));
        EXPECT_EQ(why.code, hostile.door);
    }
    if (std::string_view(reader.name) == "Analysis") {
        const LoopAnalysis::Failure expected = hostile.door == SoundFile::Failure::NotAudio
            ? LoopAnalysis::Failure::NotPedalAudio
            : LoopAnalysis::Failure::Refused;
        EXPECT_EQ(LoopAnalysis::analyseLoop(v.loop()).failure, expected);
    }
    // Whatever was pointed at is still there, untouched.
    EXPECT_TRUE(QFile::exists(v.outside()));
}

INSTANTIATE_TEST_SUITE_P(Loops, HostileLoopTest,
    ::testing::Combine(::testing::ValuesIn(kHostile), ::testing::ValuesIn(kReaders)), hostileName);

// ---- a real loop reads alike through all of them ----

class RealLoopTest : public ::testing::TestWithParam<Reader> { };

TEST_P(RealLoopTest, ReadsAsTheDoorReadsIt)
{
    const Reader& reader = GetParam();
    Volume v;
    ASSERT_TRUE(QDir().mkpath(v.dir.filePath(QStringLiteral("BANK0"))));
    const std::vector<float> written = testsupport::writeRampLoop(v.loop(), kFrames, kRate);
    ASSERT_EQ(written.size(), static_cast<size_t>(kFrames));

    const Reading door = byDoor(v.loop());
    ASSERT_TRUE(door.ok) << door.why.toStdString();
    ASSERT_TRUE(door.samples == written);

    const Reading r = reader.read(v.loop());
    ASSERT_TRUE(r.ok) << r.why.toStdString();
    EXPECT_EQ(r.frames, kFrames);
    if (!r.samples.empty()) {
        EXPECT_TRUE(r.samples == written) << "every sample, in order";
    }
    if (r.peak >= 0.0f) {
        EXPECT_NEAR(r.peak, door.peak, 1e-6f);
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, RealLoopTest, ::testing::ValuesIn(kReaders),
    [](const ::testing::TestParamInfo<Reader>& info) { return std::string(info.param.name); });

} // namespace
