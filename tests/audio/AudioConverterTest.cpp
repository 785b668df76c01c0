/*
 * Feeds generated sounds and damaged files to the converter and inspects the written WAVE at byte
 * and sample level, instead of relying on the status it returns. Most conversions go through
 * expectPedalWave, which pins down the 44-byte header; pedalSamples reads from that fixed offset,
 * and rmsOf turns the samples into a level. The header fix-up tests start from well-formed pedal
 * files, put a filler chunk before the data and require the mended file to equal the original. The
 * last group converts a sweep with different rates, gains and shapes and compares the peaks
 * gathered while writing with those computed from the finished file.
 */
#include "audio/AudioConverter.h"

#include "TestSupport.h"
#include "audio/HeaderFixup.h"
#include "audio/WaveformPeaks.h"
#include "formats/LittleEndian.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <optional>
#include <sndfile.h>

using testsupport::readAll;
using testsupport::writeAll;
using testsupport::writeSound;

namespace {

// Offsets are not checked against the array here, so the caller must know that four bytes follow;
// expectPedalWave asserts 44 bytes first, and pedalSamples bounds its loop.
std::uint32_t u32At(const QByteArray& b, qsizetype offset)
{
    return le::getU32(std::span(reinterpret_cast<const std::uint8_t*>(b.constData()), static_cast<size_t>(b.size())),
        static_cast<size_t>(offset));
}

// The two-byte counterpart for the header's short fields, under the same condition that the caller
// has checked the length.
std::uint16_t u16At(const QByteArray& b, qsizetype offset)
{
    return le::getU16(std::span(reinterpret_cast<const std::uint8_t*>(b.constData()), static_cast<size_t>(b.size())),
        static_cast<size_t>(offset));
}

// The pedal's format, checked byte by byte in the header, and the sizes against the file.
void expectPedalWave(const QString& path, qint64 frames)
{
    const QByteArray b = readAll(path);
    // The last field read below ends at byte 44, so a shorter file must not get past here. An
    // ASSERT in a helper leaves only the helper: the calling test goes on with its next line.
    ASSERT_GE(b.size(), 44);
    EXPECT_EQ(b.left(4), "RIFF");
    // RIFF counts what follows its own eight-byte tag and size. With 1000 frames the file has 4044
    // bytes, this field holds 4036 and the data size at byte 40 holds 4000.
    EXPECT_EQ(u32At(b, 4), static_cast<std::uint32_t>(b.size() - 8)) << "RIFF size";
    EXPECT_EQ(b.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32At(b, 16), 16u);
    EXPECT_EQ(u16At(b, 20), 1) << "integer PCM";
    EXPECT_EQ(u16At(b, 22), 1) << "mono";
    EXPECT_EQ(u32At(b, 24), 44100u);
    // Bytes per second: one channel of four bytes at 44100 frames, 176400. The two fields after it
    // must agree, with 4 bytes per frame and 32 bits per sample.
    EXPECT_EQ(u32At(b, 28), 44100u * 4);
    EXPECT_EQ(u16At(b, 32), 4);
    EXPECT_EQ(u16At(b, 34), 32);
    EXPECT_EQ(b.mid(36, 4), "data");
    EXPECT_EQ(u32At(b, 40), static_cast<std::uint32_t>(b.size() - 44)) << "data size";
    // A negative count means that the caller has no expected length; the sizes in the header have
    // been compared with the file by then.
    if (frames >= 0) {
        EXPECT_EQ(b.size() - 44, frames * 4);
    }
}

// Samples are taken from byte 44 without looking for the data tag, so the result means something
// only for a file of the layout expectPedalWave checks. A file with no data gives an empty vector,
// and an incomplete last sample is left out.
std::vector<std::int32_t> pedalSamples(const QString& path)
{
    const QByteArray b = readAll(path);
    std::vector<std::int32_t> out;
    // Comparing i + 4 with the size keeps the read inside the array even when the file is shorter
    // than its header.
    for (qsizetype i = 44; i + 4 <= b.size(); i += 4)
        out.push_back(static_cast<std::int32_t>(u32At(b, i)));
    return out;
}

// The RMS of a loop's samples, full scale 1.0.
double rmsOf(const std::vector<std::int32_t>& samples)
{
    // Dividing by 2^31 maps the lowest integer to exactly -1.0 and the highest to just under 1.0.
    // No samples gives 0.0 instead of the NaN of 0 / 0.
    double sumSq = 0;
    for (const std::int32_t v : samples)
        sumSq += std::pow(static_cast<double>(v) / 2147483648.0, 2);
    return samples.empty() ? 0.0 : std::sqrt(sumSq / static_cast<double>(samples.size()));
}

// GoogleTest builds a new fixture object for each test, so each has an empty folder of its own,
// removed with the object. Tests can therefore reuse names such as in.wav and out.wav.
class AudioConverterTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

TEST_F(AudioConverterTest, StereoIsMixedToTheMeanAndScaledToFullScale)
{
    // At 44.1 kHz nothing is resampled, so the integers can be checked exactly: 16-bit
    // 0.25 and 0.75 average to 0.5 = 2^30.
    const QString in = path(QStringLiteral("in.wav"));
    // Interleaved samples, left then right. The two values differ so that a wrong mix shows: the
    // left channel alone would give 2^29, and a sum without halving would reach full scale.
    std::vector<double> frames;
    for (int i = 0; i < 1000; ++i) {
        frames.push_back(0.25);
        frames.push_back(0.75);
    }
    ASSERT_TRUE(writeSound(in, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, frames));
    const QString out = path(QStringLiteral("out.wav"));
    const auto r = AudioConverter::convert(in, out);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(r.frames, 1000);
    expectPedalWave(out, 1000);
    // ASSERT ends the test at the first wrong sample, so one mistake does not print a thousand
    // failures.
    for (std::int32_t s : pedalSamples(out))
        ASSERT_EQ(s, 1 << 30);
}

TEST_F(AudioConverterTest, FloatInputIsScaledAndClipped)
{
    struct Case {
        double in;
        std::int32_t out;
    };
    // 1.0 times 2^31 is 2147483648, one more than a 32-bit integer holds, so it must become the
    // maximum, while -1.0 fits exactly as the minimum. 1.7 and -3.0 lie outside the range and must
    // stop at its ends. The last input, 2^-31, is one integer step and must not be rounded away.
    const Case cases[] = {
        { 0.0, 0 },
        { 0.5, 1 << 30 },
        { -0.5, -(1 << 30) },
        { 1.0, std::numeric_limits<std::int32_t>::max() },
        { -1.0, std::numeric_limits<std::int32_t>::min() },
        { 1.7, std::numeric_limits<std::int32_t>::max() },
        { -3.0, std::numeric_limits<std::int32_t>::min() },
        { std::ldexp(1.0, -31), 1 },
    };
    std::vector<double> samples;
    for (const Case& c : cases)
        samples.push_back(c.in);
    const QString in = path(QStringLiteral("float.wav"));
    // A floating-point source can hold values beyond full scale, which the clipping cases need; an
    // integer format would limit them before the converter saw them.
    ASSERT_TRUE(writeSound(in, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 44100, 1, samples));
    const QString out = path(QStringLiteral("out.wav"));
    ASSERT_TRUE(AudioConverter::convert(in, out).ok());
    expectPedalWave(out, std::size(cases));
    const auto got = pedalSamples(out);
    // The loop below indexes both arrays by the same i, so the lengths have to match first.
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], cases[i].out) << "input " << cases[i].in;
}

TEST_F(AudioConverterTest, ResampledSineStaysWithinTheErrorBudget)
{
    // A full-scale 997 Hz sine at 48 kHz, resampled to 44.1 kHz, compared with the ideal sine
    // at the output rate. The first and last 50 ms hold the filter's start and end transients
    // of a signal that starts and stops abruptly; they are not part of the comparison.
    constexpr double kFreq = 997.0;
    const QString in = path(QStringLiteral("sine.wav"));
    ASSERT_TRUE(writeSound(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, testsupport::sine(kFreq, 1.0, 48000, 2.0)));
    const QString out = path(QStringLiteral("out.wav"));
    const auto r = AudioConverter::convert(in, out);
    ASSERT_TRUE(r.ok());
    // Two seconds at 44100 Hz are 88200 frames; the resampler may end up to two frames off.
    EXPECT_NEAR(static_cast<double>(r.frames), 88200.0, 2.0);
    expectPedalWave(out, r.frames);

    const auto got = pedalSamples(out);
    double sumSq = 0;
    size_t n = 0;
    // 2205 samples are the 50 ms left out at each end. Adding to i, instead of subtracting from
    // the unsigned size, avoids wrapping round to a huge bound if the output is too short.
    for (size_t i = 2205; i + 2205 < got.size(); ++i) {
        // The phase is tied to the output index, so a delay counts as an error as well. One sample
        // late at 997 Hz is 0.142 radians, an error of about -20 dBFS, far over the limit.
        const double ideal = std::sin(2.0 * std::numbers::pi * kFreq * static_cast<double>(i) / 44100.0);
        const double e = static_cast<double>(got[i]) / 2147483648.0 - ideal;
        sumSq += e * e;
        ++n;
    }
    // Ten times the logarithm of the mean square is the RMS error in decibels. The limit of -110
    // dBFS is about 3.2 millionths of full scale. Had no sample been compared, 0 / 0 would give
    // NaN, which is not less than the limit, and the test would fail.
    const double dbfs = 10.0 * std::log10(sumSq / static_cast<double>(n));
    EXPECT_LT(dbfs, -110.0) << dbfs;
}

TEST_F(AudioConverterTest, EveryContainerTheDecoderReadsIsConverted)
{
    struct Case {
        const char* name;
        int format;
        int rate;
        int channels;
    };
    // The rates lie below, at and above 44100 Hz, and there are one, two and three channels, so
    // decoding, mixing and resampling are exercised together. Opus is written at 48000 Hz because
    // the codec does not take 44100.
    const Case cases[] = {
        { "pcm16-48k-stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2 },
        { "u8-22k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 22050, 1 },
        { "ulaw-8k.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 8000, 1 },
        { "pcm24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 96000, 2 },
        { "pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2 },
        { "vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2 },
        { "opus.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 1 },
        { "layer3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2 },
        { "pcm32.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_32, 32000, 3 },
    };
    // The name serves as the file name and as the trace, so a failure tells which container it
    // came from.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString in = path(QString::fromLatin1(c.name));
        ASSERT_TRUE(
            writeSound(in, c.format, c.rate, c.channels, testsupport::sine(440.0, 0.5, c.rate, 1.0, c.channels)));
        // Each case writes to a name of its own, such as out-pcm16.flac.wav, so the result of an
        // earlier container cannot be taken for this one's.
        const QString out = path(QStringLiteral("out-%1.wav").arg(QString::fromLatin1(c.name)));
        const auto r = AudioConverter::convert(in, out);
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        expectPedalWave(out, r.frames);
        // Lossy codecs add a little encoder delay and padding; the length is still about 1 s.
        EXPECT_NEAR(static_cast<double>(r.frames), 44100.0, 44100.0 * 0.08);
        // The tone survives: its RMS is near 0.5 / sqrt(2).
        EXPECT_NEAR(rmsOf(pedalSamples(out)), 0.5 / std::sqrt(2.0), 0.05);
    }
}

// A stereo MP3 is mixed down inside its decoder: the loop must still be the mean of the two
// channels, not one of them, with and without the resampler behind it.
TEST_F(AudioConverterTest, StereoMpegBecomesTheMeanOfItsChannels)
{
    struct Case {
        const char* name;
        int rate;
        double left;
        double right;
    };
    // Alike channels have a mean of 0.5 and an RMS of 0.354; opposed ones cancel to silence;
    // left-only ones halve to 0.3, an RMS of 0.212. A decoder that kept just the left channel
    // would give 0.354 for the opposed pair and 0.424 for left-only, both outside the tolerance.
    const Case cases[] = {
        { "alike-44k.mp3", 44100, 0.5, 0.5 },
        { "opposed-44k.mp3", 44100, 0.5, -0.5 },
        { "left-only-44k.mp3", 44100, 0.6, 0.0 },
        { "left-only-48k.mp3", 48000, 0.6, 0.0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> tone = testsupport::sine(440.0, 1.0, c.rate, 1.0);
        std::vector<double> stereo(2 * tone.size());
        // Both channels are multiples of one tone, so their mean is that tone times the mean of
        // the two factors and its level can be worked out exactly.
        for (size_t i = 0; i < tone.size(); ++i) {
            stereo[2 * i] = c.left * tone[i];
            stereo[2 * i + 1] = c.right * tone[i];
        }
        const QString in = path(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeSound(in, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, c.rate, 2, stereo));
        const QString out = path(QStringLiteral("out-%1.wav").arg(QString::fromLatin1(c.name)));
        const auto r = AudioConverter::convert(in, out);
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        expectPedalWave(out, r.frames);
        // The sign does not matter to an RMS, hence the absolute value below; for the opposed
        // channels the expected level is 0.
        const double mean = (c.left + c.right) / 2.0;
        EXPECT_NEAR(rmsOf(pedalSamples(out)), std::abs(mean) / std::sqrt(2.0), 0.02);
    }
}

// An MP3 louder than full scale comes from its decoder as the pedal's integers: clipped at both
// ends, never wrapped round to the other sign.
TEST_F(AudioConverterTest, LouderThanFullScaleMpegIsClippedNotWrapped)
{
    const QString in = path(QStringLiteral("loud.mp3"));
    // The tone peaks at 1.5 times full scale, so a good part of each half-wave has to be clipped.
    ASSERT_TRUE(writeSound(
        in, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2, testsupport::sine(440.0, 1.5, 44100, 1.0, 2)));
    const QString out = path(QStringLiteral("loud.wav"));
    const auto r = AudioConverter::convert(in, out);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    const auto samples = pedalSamples(out);
    // max_element and min_element return the end iterator for an empty range, which must not be
    // dereferenced.
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(*std::max_element(samples.begin(), samples.end()), std::numeric_limits<std::int32_t>::max());
    // Both the minimum and the value one above it are accepted as the negative end, as the two
    // count as full scale.
    EXPECT_LE(*std::min_element(samples.begin(), samples.end()), -std::numeric_limits<std::int32_t>::max());
    // Differences are taken in 64 bits: from one end of the range to the other is nearly 2^32,
    // which overflows 32 bits just in the case the test is looking for.
    std::int64_t steepest = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        steepest = std::max<std::int64_t>(steepest, std::abs(static_cast<std::int64_t>(samples[i]) - samples[i - 1]));
    // A 440 Hz tone moves a tenth of full scale between samples at most; a wrap moves all of it.
    EXPECT_LT(static_cast<double>(steepest) / 2147483648.0, 0.5);
}

// A whole long MP3 is decoded on two threads, a selection on one: the two give the same loop,
// to the frame in length and to single precision's rounding in every sample, at a low bit rate
// too (where a decoder that seeks has the most to decode again).
TEST_F(AudioConverterTest, ALongMpegDecodedInChunksIsTheLoopOfOneDecoder)
{
    const int rate = 44100;
    const auto frames = static_cast<size_t>(45 * rate);
    std::vector<double> stereo(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        // The level moves up a step every 30000 frames, from 0.10 to 0.45, and then starts again.
        // With the different tones left and right, a chunk joined at the wrong place or a block
        // decoded twice changes the samples clearly.
        const double level = 0.1 + 0.05 * static_cast<double>((i / 30000) % 8);
        stereo[2 * i] = level * std::sin(2.0 * std::numbers::pi * 330.0 * static_cast<double>(i) / rate);
        stereo[2 * i + 1] = level * std::sin(2.0 * std::numbers::pi * 495.0 * static_cast<double>(i) / rate);
    }
    const QString in = path(QStringLiteral("long.mp3"));
    ASSERT_TRUE(writeSound(in, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, rate, 2, stereo, 1.0));

    // The probe's frame count serves twice: as the end of the selection and as the length both
    // results must have.
    const auto probe = AudioConverter::probe(in);
    ASSERT_TRUE(probe.has_value());
    const QString chunked = path(QStringLiteral("chunked.wav"));
    const auto whole = AudioConverter::convert(in, chunked);
    ASSERT_TRUE(whole.ok()) << whole.error.toStdString();
    AudioConverter::Options selection;
    // The selection runs from frame 0 to the last, so it cuts nothing away; it only makes the
    // conversion take the selection's route through the decoder.
    selection.shape = AudioConverter::Shape { 0, probe->frames };
    const QString single = path(QStringLiteral("single.wav"));
    const auto one = AudioConverter::convert(in, single, selection);
    ASSERT_TRUE(one.ok()) << one.error.toStdString();

    const auto a = pedalSamples(chunked);
    const auto b = pedalSamples(single);
    // Equal lengths come first, since the loop reads b at the indexes of a.
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(static_cast<qint64>(a.size()), probe->frames);
    std::int64_t worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max<std::int64_t>(worst, std::abs(static_cast<std::int64_t>(a[i]) - b[i]));
    // A millionth of full scale is about 2147 integer steps, room for single-precision rounding
    // but not for a shifted frame.
    EXPECT_LT(static_cast<double>(worst) / 2147483648.0, 1e-6);
}

TEST_F(AudioConverterTest, UnreadableInputsFailWithoutOutput)
{
    const QString wav = path(QStringLiteral("good.wav"));
    ASSERT_TRUE(testsupport::writePedalWav(wav, 0.5));
    const QByteArray good = readAll(wav);

    const QString folder = path(QStringLiteral("folder.wav"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString text = path(QStringLiteral("notes.wav"));
    ASSERT_TRUE(writeAll(text, "these are words, not sound\n"));
    const QString truncated = path(QStringLiteral("truncated.wav"));
    // The first half keeps the header as it was, so the header promises more data than the file
    // has left.
    ASSERT_TRUE(writeAll(truncated, good.left(good.size() / 2)));
    const QString corrupt = path(QStringLiteral("corrupt.wav"));
    QByteArray bad = good;
    bad.replace(12, 4, "junk"); // no format chunk any more
    bad.replace(36, 4, "xxxx");
    ASSERT_TRUE(writeAll(corrupt, bad));
    // The cut FLAC keeps its beginning, so opening it can succeed and the failure may come only
    // while decoding. That is why it is left out of the probe check below.
    const QString flac = path(QStringLiteral("cut.flac"));
    {
        const QString full = path(QStringLiteral("full.flac"));
        ASSERT_TRUE(
            writeSound(full, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, testsupport::sine(440, 0.5, 44100, 2.0)));
        const QByteArray b = readAll(full);
        ASSERT_TRUE(writeAll(flac, b.left(b.size() / 2)));
    }

    for (const QString& in : { folder, text, truncated, corrupt, flac, path(QStringLiteral("missing.wav")) }) {
        SCOPED_TRACE(in.toStdString());
        const QString out = path(QStringLiteral("out.wav"));
        const auto r = AudioConverter::convert(in, out);
        // A folder, plain text, damaged files and a missing path all have to end in the same
        // status, with a text for the user.
        EXPECT_EQ(r.status, AudioConverter::Status::Unreadable);
        EXPECT_FALSE(r.error.isEmpty());
        // Clears the shared output path, so each case starts with nothing there.
        QFile::remove(out);
        if (in != flac) {
            EXPECT_FALSE(AudioConverter::probe(in).has_value());
        }
    }
    // The undamaged file passes, which shows that the refusals above come from the damage and not
    // from how the file was made.
    EXPECT_TRUE(AudioConverter::probe(wav).has_value());
}

TEST_F(AudioConverterTest, StopsAtTheSizeCapAndOnCancel)
{
    const QString in = path(QStringLiteral("in.wav"));
    ASSERT_TRUE(writeSound(in, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, testsupport::sine(440, 0.5, 44100, 1.0)));
    const QString out = path(QStringLiteral("out.wav"));

    AudioConverter::Options exact;
    // One second of mono is 44100 frames of four bytes, 176400, and a result of exactly the cap is
    // still allowed. Four bytes less is one sample too few and must give TooLarge.
    exact.maxDataBytes = 44100 * 4;
    EXPECT_TRUE(AudioConverter::convert(in, out, exact).ok());
    AudioConverter::Options tooSmall;
    tooSmall.maxDataBytes = 44100 * 4 - 4;
    EXPECT_EQ(AudioConverter::convert(in, out, tooSmall).status, AudioConverter::Status::TooLarge);

    AudioConverter::Options cancel;
    // Starts outside the range of a fraction, so the checks below also fail if the callback is
    // never called.
    double last = -1;
    // Returning false asks the conversion to stop. The fraction seen must lie strictly between 0
    // and 1, so the question comes after some work but before the end.
    cancel.progress = [&](double f) {
        last = f;
        return false;
    };
    EXPECT_EQ(AudioConverter::convert(in, out, cancel).status, AudioConverter::Status::Cancelled);
    EXPECT_GT(last, 0.0);
    EXPECT_LT(last, 1.0);
}

TEST_F(AudioConverterTest, ProbeTellsThePedalsOwnEncodingFromLookAlikes)
{
    struct Case {
        const char* name;
        int format;
        bool pedal;
    };
    // Sample width alone is not enough: the float file has 32 bits too, and the AIFF has 32-bit
    // integers in another container. Only the integer WAVE may be taken for the pedal's encoding.
    for (const Case& c : { Case { "int32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, true },
             Case { "float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, false },
             Case { "int24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, false },
             Case { "int32.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, false } }) {
        const QString in = path(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeSound(in, c.format, 44100, 1, testsupport::sine(440, 0.5, 44100, 0.1)));
        const auto info = AudioConverter::probe(in);
        ASSERT_TRUE(info.has_value()) << c.name;
        EXPECT_EQ(info->isIntegerPcm32Wave(), c.pedal) << c.name;
        EXPECT_EQ(info->sampleRate, 44100);
        EXPECT_EQ(info->frames, 4410);
    }
}

TEST(AudioConverterFormats, OpenPanelOffersEveryDecodedContainer)
{
    const QStringList s = AudioConverter::readableSuffixes();
    for (const char* want : { "wav", "aiff", "aif", "flac", "ogg", "oga", "opus", "mp3", "w64", "caf" })
        EXPECT_TRUE(s.contains(QLatin1String(want))) << want;
    // Raw samples have no header to tell rate, channels or format, so a decoder cannot open them
    // from the file alone.
    EXPECT_FALSE(s.contains(QLatin1String("raw")));
}

// --- header fix-up ---

class HeaderFixupTest : public AudioConverterTest {
protected:
    // A converter output with `padding` bytes of an extra chunk between the format chunk and
    // the data, the layout some WAVE writers use to align the data to a 4096-byte boundary.
    QByteArray withFiller(const QByteArray& pedal, int chunkBytes)
    {
        // The first 36 bytes are the 12-byte RIFF header and the 24-byte format chunk; in a pedal
        // file the data tag follows at once.
        QByteArray b = pedal.left(36);
        QByteArray filler("FLLR");
        QByteArray size(4, '\0');
        le::putU32(
            std::span(reinterpret_cast<std::uint8_t*>(size.data()), 4), 0, static_cast<std::uint32_t>(chunkBytes));
        // A chunk is a four-byte tag, a four-byte size and its content, so the data tag moves on
        // by chunkBytes + 8. With 100 bytes it stands at 144 instead of 36.
        filler += size + QByteArray(chunkBytes, '\0');
        b += filler + pedal.mid(36);
        // The RIFF size grows with the filler, so the result is a valid WAVE. The data chunk keeps
        // its own size, as its samples have not changed.
        le::putU32(std::span(reinterpret_cast<std::uint8_t*>(b.data()), static_cast<size_t>(b.size())), 4,
            static_cast<std::uint32_t>(b.size() - 8));
        return b;
    }
};

TEST_F(HeaderFixupTest, ConverterOutputIsLeftUntouched)
{
    const QString in = path(QStringLiteral("in.wav"));
    ASSERT_TRUE(writeSound(in, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, testsupport::sine(440, 0.5, 48000, 0.3, 2)));
    const QString out = path(QStringLiteral("out.wav"));
    ASSERT_TRUE(AudioConverter::convert(in, out).ok());
    const QByteArray before = readAll(out);
    // Tag at 36 means there is no filler to remove; apply must report that and leave the bytes
    // alone.
    EXPECT_EQ(HeaderFixup::findDataTag(out), 36);
    EXPECT_EQ(HeaderFixup::apply(out), HeaderFixup::Outcome::Unchanged);
    EXPECT_EQ(readAll(out), before);
}

TEST_F(HeaderFixupTest, TagAt4088DropsTheFillerAndRewritesTheSizes)
{
    const QString pedalPath = path(QStringLiteral("pedal.wav"));
    ASSERT_TRUE(testsupport::writePedalWav(pedalPath, 0.2));
    const QByteArray pedal = readAll(pedalPath);
    // 36 bytes, the filler's 8-byte chunk header and 4044 zeros put the data tag at 4088 and the
    // first sample at 4096.
    const QByteArray padded = withFiller(pedal, 4088 - 36 - 8);
    const QString file = path(QStringLiteral("padded.wav"));
    ASSERT_TRUE(writeAll(file, padded));
    // Checks the layout the test has built before the mending is judged by it.
    ASSERT_EQ(HeaderFixup::findDataTag(file), 4088);

    EXPECT_EQ(HeaderFixup::apply(file), HeaderFixup::Outcome::Fixed);
    const QByteArray fixed = readAll(file);
    // Bytes 35..4086 are gone; byte 35 is the one that stood at 4087, the data follows at 36.
    EXPECT_EQ(fixed.size(), padded.size() - (4088 - 36));
    // Byte 35 is the upper byte of the 16-bit sample width. For 32 bits it is zero, and so is the
    // filler byte that takes its place, so the field keeps its value.
    EXPECT_EQ(fixed.at(35), padded.at(4087));
    // The RIFF size in bytes 4 to 7 has to differ, so it is copied over before the rest of the
    // start is compared.
    EXPECT_EQ(fixed.left(35), padded.left(35).replace(4, 4, fixed.mid(4, 4)));
    EXPECT_EQ(fixed.mid(36), padded.mid(4088));
    // The sizes describe the shorter file: it is the pedal file again, byte for byte.
    EXPECT_EQ(fixed, pedal);
    // The -1 leaves out the frame count, which the byte comparison above has settled.
    expectPedalWave(file, -1);
}

TEST_F(HeaderFixupTest, RefusesWhatItCannotMendCorrectly)
{
    const QString pedalPath = path(QStringLiteral("pedal.wav"));
    ASSERT_TRUE(testsupport::writePedalWav(pedalPath, 0.05));
    const QByteArray pedal = readAll(pedalPath);

    struct Case {
        const char* what;
        QByteArray bytes;
    };
    QByteArray noData = pedal;
    noData.replace(36, 4, "dat!");
    // The filler gives this file something to mend, so a refusal must come from its format. Bytes
    // 20 and 21 hold the format tag, and FE FF read as little-endian is 0xFFFE, the extensible
    // WAVE format.
    QByteArray extensible = withFiller(pedal, 100);
    extensible[20] = '\xFE';
    extensible[21] = '\xFF';
    // The last case has a data tag but no RIFF header before it, so finding the tag must not be
    // enough.
    for (const Case& c : { Case { "no data tag", noData }, Case { "extensible format", extensible },
             Case { "not a WAVE file", QByteArray(200, 'x') + "data" + QByteArray(100, '\0') } }) {
        const QString file = path(QStringLiteral("case.wav"));
        ASSERT_TRUE(writeAll(file, c.bytes));
        // Declared inside the loop, so a text left by an earlier case cannot satisfy the check.
        QString error;
        EXPECT_EQ(HeaderFixup::apply(file, &error), HeaderFixup::Outcome::Failed) << c.what;
        EXPECT_FALSE(error.isEmpty());
    }
}

} // namespace

namespace {

// ---- the overview summarised as the conversion writes ----

struct PeaksCase {
    // Becomes part of the test's name through peaksName, so it may hold only letters, digits and
    // underscores and must be unique among the cases.
    const char* name;
    int rate;
    int channels;
    double seconds;
    double gain;
    std::optional<AudioConverter::Shape> shape; // in seconds of the source, times its rate below
};

std::string peaksName(const ::testing::TestParamInfo<PeaksCase>& info)
{
    return info.param.name;
}

class ConvertedPeaksTest : public ::testing::TestWithParam<PeaksCase> { };

TEST_P(ConvertedPeaksTest, TheSummaryIsTheOneTheWrittenFileGives)
{
    const PeaksCase& c = GetParam();
    QTemporaryDir dir;
    const QString in = dir.filePath("in.wav");
    const QString out = dir.filePath("LOOPER.WAV");
    // A sweep with a wobbling level, so each bucket has extremes of its own.
    const auto frames = static_cast<size_t>(c.seconds * c.rate);
    // Interleaved: frame i of channel ch stands at i times the channel count, plus ch.
    std::vector<double> samples(frames * static_cast<size_t>(c.channels));
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / c.rate;
        const double level = 0.3 + 0.6 * std::abs(std::sin(2.0 * std::numbers::pi * 0.37 * t));
        // Each channel is 13 Hz above the one before, so a summary taken from one channel instead
        // of the mix would differ. The level reaches 0.9, which a gain of 1.8 lifts to as much as
        // 1.62, well into clipping.
        for (int ch = 0; ch < c.channels; ++ch)
            samples[i * static_cast<size_t>(c.channels) + static_cast<size_t>(ch)]
                = level * std::sin(2.0 * std::numbers::pi * (110.0 + 40.0 * t + 13.0 * ch) * t);
    }
    ASSERT_TRUE(writeSound(in, SF_FORMAT_WAV | SF_FORMAT_PCM_24, c.rate, c.channels, samples));
    AudioConverter::Options options;
    options.gain = c.gain;
    options.shape = c.shape;
    const AudioConverter::Result r = AudioConverter::convert(in, out, options);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    ASSERT_TRUE(r.peaks);
    // Reads the finished file from scratch, which makes it the reference for the peaks collected
    // during the conversion.
    const WaveformPeaks::Result read = WaveformPeaks::compute(out);
    ASSERT_TRUE(read.summary) << read.error.toStdString();
    EXPECT_EQ(r.peaks->frames, r.frames);
    EXPECT_EQ(r.peaks->frames, read.summary->frames);
    EXPECT_EQ(r.peaks->sampleRate, read.summary->sampleRate);
    // The bucket counts must agree before the loop indexes both lists.
    ASSERT_EQ(r.peaks->buckets.size(), read.summary->buckets.size());
    for (size_t b = 0; b < read.summary->buckets.size(); ++b) {
        // Compared exactly, with no tolerance: both summaries describe the same written samples,
        // so any difference means that a sample was put in the wrong bucket or taken before its
        // final value.
        ASSERT_EQ(r.peaks->buckets[b].min, read.summary->buckets[b].min) << "bucket " << b;
        ASSERT_EQ(r.peaks->buckets[b].max, read.summary->buckets[b].max) << "bucket " << b;
    }
}

// Turns seconds into frames at the source's rate, not the pedal's: 1.0 to 15.0 seconds at 48000 Hz
// becomes frames 48000 to 720000. Rounding keeps a product that falls just short of a whole number
// from losing a frame.
AudioConverter::Shape shaped(int rate, double from, double to, double fade, double ratio)
{
    AudioConverter::Shape s;
    s.start = std::llround(from * rate);
    s.end = std::llround(to * rate);
    s.fadeSeconds = fade;
    s.timeRatio = ratio;
    s.engine = TimeStretch::Engine::Faster;
    return s;
}

// Short loops keep every sample; from about twelve seconds only the edges' neighbourhoods.
INSTANTIATE_TEST_SUITE_P(Conversions, ConvertedPeaksTest,
    ::testing::Values(PeaksCase { "ShortAtThePedalsRate", 44100, 1, 2.0, 1.0, std::nullopt },
        PeaksCase { "LongAtThePedalsRateClippedByGain", 44100, 2, 14.0, 1.8, std::nullopt },
        PeaksCase { "LongResampledFrom48k", 48000, 2, 14.0, 1.0, std::nullopt },
        PeaksCase { "LongResampledFrom22k", 22050, 1, 15.0, 1.0, std::nullopt },
        PeaksCase { "ShortResampledFrom96k", 96000, 1, 1.5, 1.0, std::nullopt },
        PeaksCase { "SelectedAndFaded", 48000, 1, 16.0, 1.0, shaped(48000, 1.0, 15.0, 0.5, 1.0) },
        PeaksCase { "SelectedFadedAndStretched", 48000, 1, 14.0, 1.0, shaped(48000, 0.5, 13.5, 0.25, 1.1) }),
    peaksName);

} // namespace
