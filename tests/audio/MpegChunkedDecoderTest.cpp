// A long MP3 is decoded in chunks on several threads: what comes out must be what one decoder
// gives, frame for frame to within single precision, in order, to the stream's true end.
#include "TestSupport.h"
#include "audio/MpegDecoder.h"

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <sndfile.h>
#include <unistd.h>

namespace {

constexpr int kRate = 44100;

// A stereo MP3 whose channels differ (so the mix-down shows) and whose level changes every
// 0.3 s (so a chunk handed out in the wrong place shows).
QString writeMp3(const QTemporaryDir& dir, double seconds, double compression = 0.5, int rate = kRate)
{
    const QString path = dir.filePath(QStringLiteral("in.mp3"));
    const auto frames = static_cast<size_t>(seconds * rate);
    std::vector<double> stereo(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        const double level = 0.1 + 0.08 * static_cast<double>((i / 13230) % 10);
        const double t = static_cast<double>(i) / rate;
        stereo[2 * i] = level * std::sin(2 * M_PI * 440.0 * t);
        stereo[2 * i + 1] = level * std::sin(2 * M_PI * 660.0 * t);
    }
    // The lower the bit rate, the further back a frame's bits reach (the bit reservoir): what a
    // decoder that seeks must decode again before it.
    return testsupport::writeSound(path, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, rate, 2, stereo, compression)
        ? path
        : QString();
}

std::vector<float> decodeOnce(int fd, bool mono)
{
    MpegDecoder d;
    EXPECT_TRUE(d.open(fd, nullptr, mono));
    std::vector<float> all;
    std::vector<float> block(4096 * static_cast<size_t>(d.channels()));
    for (long n; (n = d.read(block.data(), 4096)) > 0;)
        all.insert(all.end(), block.begin(), block.begin() + n * d.channels());
    return all;
}

struct ChunkCase {
    const char* name;
    double compression; // libsndfile's 0 (highest bit rate) to 1 (lowest)
    int rate; // 22050: MPEG-2, half-length frames and a shorter bit reservoir
    int threads;
    qint64 chunkFrames;
    long readFrames; // the size of each read() of the caller
    bool mono;
    MpegDecoder::Samples samples = MpegDecoder::Samples::Float;
};

void PrintTo(const ChunkCase& c, std::ostream* os)
{
    *os << c.name;
}

class MpegChunkedDecoderTest : public ::testing::TestWithParam<ChunkCase> {
protected:
    QTemporaryDir dir;
};

TEST_P(MpegChunkedDecoderTest, GivesWhatOneDecoderGives)
{
    const ChunkCase& c = GetParam();
    const QString mp3 = writeMp3(dir, 6.0, c.compression, c.rate);
    ASSERT_FALSE(mp3.isEmpty());
    const int fd = ::open(QFile::encodeName(mp3).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::optional<qint64> total = MpegDecoder::countFrames(fd);
    ASSERT_TRUE(total.has_value());
    const std::vector<float> once = decodeOnce(fd, c.mono);

    MpegChunkedDecoder chunked(fd, *total, c.mono, c.samples, c.threads, c.chunkFrames);
    ASSERT_TRUE(chunked.start());
    const auto channels = static_cast<size_t>(chunked.channels());
    EXPECT_EQ(channels, c.mono ? 1u : 2u);
    std::vector<float> all;
    std::vector<float> block(static_cast<size_t>(c.readFrames) * channels);
    std::vector<std::int32_t> integers(block.size());
    for (;;) {
        // The pedal's integers are compared as what they stand for, full scale 2^31.
        const long n = c.samples == MpegDecoder::Samples::Int32 ? chunked.read(integers.data(), c.readFrames)
                                                                : chunked.read(block.data(), c.readFrames);
        if (n <= 0)
            break;
        for (size_t i = 0; i < static_cast<size_t>(n) * channels; ++i)
            all.push_back(c.samples == MpegDecoder::Samples::Int32
                    ? static_cast<float>(static_cast<double>(integers[i]) / 2147483648.0)
                    : block[i]);
    }
    ::close(fd);

    ASSERT_EQ(all.size(), once.size()) << "frames: one decoder " << once.size() / channels;
    EXPECT_EQ(static_cast<qint64>(all.size() / channels), *total);
    double worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (const double d = std::abs(static_cast<double>(all[i]) - once[i]); d > worst) {
            worst = d;
            at = i;
        }
    }
    // Single precision's rounding (about 1e-8 here), nothing a misplaced chunk would give.
    EXPECT_LT(worst, 1e-6) << "at frame " << at / channels;
}

INSTANTIATE_TEST_SUITE_P(Chunks, MpegChunkedDecoderTest,
    ::testing::Values(ChunkCase { "TwoThreadsMixed", 0.5, kRate, 2, kRate, 16384, true },
        ChunkCase { "TwoThreadsLowestBitRate", 1.0, kRate, 2, kRate / 3, 16384, true },
        ChunkCase { "TwoThreadsHighestBitRate", 0.0, kRate, 2, kRate / 3, 16384, true },
        ChunkCase { "Mpeg2LowestBitRate", 1.0, 22050, 2, 22050 / 3, 16384, true },
        ChunkCase { "ThreeThreadsStereoOddReads", 0.5, kRate, 3, kRate / 2 + 7, 1000, false },
        ChunkCase { "OneThreadManyChunks", 0.5, kRate, 1, 10000, 777, true },
        ChunkCase { "ChunkLongerThanTheStream", 0.5, kRate, 2, 100 * kRate, 4096, true },
        ChunkCase { "PedalIntegersMixed", 0.5, kRate, 2, kRate / 2, 4096, true, MpegDecoder::Samples::Int32 }),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.name); });

// A stream cut off in the middle ends where one decoder's ends, however it is chunked.
TEST(MpegChunkedDecoderEnd, ACutStreamEndsWhereOneDecoderEnds)
{
    QTemporaryDir dir;
    const QString mp3 = writeMp3(dir, 6.0);
    ASSERT_FALSE(mp3.isEmpty());
    const QByteArray whole = testsupport::readAll(mp3);
    ASSERT_TRUE(testsupport::writeAll(mp3, whole.left(whole.size() / 2 + 333)));
    const int fd = ::open(QFile::encodeName(mp3).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::optional<qint64> total = MpegDecoder::countFrames(fd);
    ASSERT_TRUE(total.has_value());
    const std::vector<float> once = decodeOnce(fd, true);
    MpegChunkedDecoder chunked(fd, *total, true, MpegDecoder::Samples::Float, 2, kRate / 2);
    ASSERT_TRUE(chunked.start());
    size_t frames = 0;
    std::vector<float> block(4096);
    for (long n; (n = chunked.read(block.data(), 4096)) > 0;)
        frames += static_cast<size_t>(n);
    ::close(fd);
    EXPECT_EQ(frames, once.size());
}

// The caller may stop reading at any point: the threads end with the decoder, nothing hangs.
TEST(MpegChunkedDecoderEnd, StopsInTheMiddle)
{
    QTemporaryDir dir;
    const QString mp3 = writeMp3(dir, 6.0);
    ASSERT_FALSE(mp3.isEmpty());
    const int fd = ::open(QFile::encodeName(mp3).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::optional<qint64> total = MpegDecoder::countFrames(fd);
    ASSERT_TRUE(total.has_value());
    {
        MpegChunkedDecoder chunked(fd, *total, true, MpegDecoder::Samples::Float, 2, kRate / 4);
        ASSERT_TRUE(chunked.start());
        std::vector<float> block(1000);
        EXPECT_EQ(chunked.read(block.data(), 1000), 1000);
    }
    ::close(fd);
}

} // namespace
