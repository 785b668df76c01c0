// A variable bit rate MP3 without its Xing/Info frame: the decoder's length estimate comes from
// the first frame's bit rate and is far from the truth. Nothing may rely on it.
#include "TestSupport.h"
#include "audio/AudioConverter.h"
#include "audio/MusicTools.h"

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <sndfile.h>

namespace {

constexpr int kRate = 44100;
constexpr double kSeconds = 32.0;

// Bytes of the MPEG-1 Layer III frame whose header starts `bytes`, or 0.
int frameLength(const QByteArray& bytes)
{
    if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF
        || (static_cast<unsigned char>(bytes[1]) & 0xFE) != 0xFA)
        return 0;
    static const int kbps[16] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 };
    static const int rates[4] = { 44100, 48000, 32000, 0 };
    const auto b2 = static_cast<unsigned char>(bytes[2]);
    const int bitrate = kbps[b2 >> 4] * 1000;
    const int rate = rates[(b2 >> 2) & 3];
    if (bitrate == 0 || rate == 0)
        return 0;
    return 144 * bitrate / rate + ((b2 >> 1) & 1);
}

// Two loud seconds (the encoder picks a high bit rate) and then silence (the lowest one): the
// first frame's rate says the file is a fraction of its length. The encoder's Info frame,
// which would give the true length, is cut off.
QString writeVbrWithoutInfoFrame(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("vbr.mp3"));
    std::vector<double> samples(static_cast<size_t>(kSeconds * kRate), 0.0);
    for (size_t i = 0; i < static_cast<size_t>(2 * kRate); ++i)
        samples[i] = 0.5 * std::sin(static_cast<double>(i) * 0.0627) + 0.2 * std::sin(static_cast<double>(i) * 0.31);
    SF_INFO info {};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f)
        return {};
    int mode = SF_BITRATE_MODE_VARIABLE;
    sf_command(f, SFC_SET_BITRATE_MODE, &mode, sizeof(mode));
    sf_writef_double(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);

    QByteArray bytes = testsupport::readAll(path);
    const int first = frameLength(bytes);
    const QByteArray head = bytes.left(first);
    if (first == 0 || !(head.contains("Xing") || head.contains("Info")))
        return {};
    bytes.remove(0, first);
    return testsupport::writeAll(path, bytes) ? path : QString();
}

class MpegLengthTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_mp3 = writeVbrWithoutInfoFrame(m_dir);
        ASSERT_FALSE(m_mp3.isEmpty()) << "this libsndfile cannot write a VBR MP3 with an Info frame";
        // The fixture is only a fixture when the estimate is wrong.
        SF_INFO info {};
        SNDFILE* f = sf_open(QFile::encodeName(m_mp3).constData(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        sf_close(f);
        ASSERT_LT(static_cast<double>(info.frames) / kRate, kSeconds / 2);
    }
    QTemporaryDir m_dir;
    QString m_mp3;
};

TEST_F(MpegLengthTest, TheWholeStreamIsConverted)
{
    const std::optional<AudioConverter::SourceInfo> probe = AudioConverter::probe(m_mp3);
    ASSERT_TRUE(probe.has_value());
    EXPECT_NEAR(static_cast<double>(probe->frames) / kRate, kSeconds, 0.1);

    const QString out = m_dir.filePath(QStringLiteral("out.wav"));
    const AudioConverter::Result r = AudioConverter::convert(m_mp3, out);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_NEAR(static_cast<double>(r.frames) / kRate, kSeconds, 0.1);
    EXPECT_NEAR(MusicTools::setAudioTimeForFile(out), kSeconds, 0.1);
    EXPECT_EQ(MusicTools::audioFileSize(out), static_cast<quint32>(r.dataBytes()));
}

TEST_F(MpegLengthTest, InspectionTellsTheRealDuration)
{
    EXPECT_NEAR(MusicTools::setAudioTimeForFile(m_mp3), kSeconds, 0.1);
}

TEST_F(MpegLengthTest, TheLimitAppliesToWhatWasDecoded)
{
    // A limit between the estimate and the real length: only decoding to the end finds out.
    AudioConverter::Options options;
    options.maxDataBytes = static_cast<qint64>(kSeconds / 2 * kRate) * AudioConverter::kPedalBytesPerFrame;
    const AudioConverter::Result r
        = AudioConverter::convert(m_mp3, m_dir.filePath(QStringLiteral("capped.wav")), options);
    EXPECT_EQ(r.status, AudioConverter::Status::TooLarge);
}

} // namespace
