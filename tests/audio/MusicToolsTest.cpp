/*
 * Measures small sound files with the MusicTools queries for data size, duration, format texts and
 * readability. The tests write their inputs into a temporary directory, either through libsndfile
 * or byte by byte, so the expected numbers follow from the frame counts and header fields chosen
 * here. Damaged and missing inputs must give zeros rather than errors. Two helpers watch side
 * effects: AudioLog swaps in a Qt message handler to see what is logged, and openFileCount is
 * compared before and after the calls to show that files are closed again.
 */
#include "audio/MusicTools.h"

#include "TestSupport.h"
#include "formats/LittleEndian.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <span>

namespace {

// A writable view for the little-endian put functions. The non-const data() detaches a shared
// QByteArray first, so patching a copy leaves the array it was copied from unchanged. The view is
// good only until the array is resized or destroyed.
std::span<std::uint8_t> bytesOf(QByteArray& b)
{
    return { reinterpret_cast<std::uint8_t*>(b.data()), static_cast<std::size_t>(b.size()) };
}

// Collects the debug log of brumo.audio while alive.
class AudioLog {
public:
    // The lines are static and outlive the object, so they are cleared before the handler goes in;
    // otherwise a message from an earlier log could satisfy a later check. Keep only one AudioLog
    // alive at a time, as a second one empties the lines of the first.
    AudioLog()
    {
        s_lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("brumo.audio.debug=true"));
        m_previous = qInstallMessageHandler(&AudioLog::handler);
    }
    // The handler that was installed before comes back first, then the rule that switched the
    // debug output on is withdrawn, so later tests run without either.
    ~AudioLog()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    static bool contains(const QString& text)
    {
        for (const QString& l : s_lines)
            if (l.contains(text))
                return true;
        return false;
    }

private:
    // Qt takes a plain function pointer here, so the handler is static and can reach only static
    // data. It filters on the category name and does not pass anything on to the previous handler,
    // so other messages are not shown while a log is alive.
    static void handler(QtMsgType, const QMessageLogContext& ctx, const QString& msg)
    {
        if (ctx.category && std::strcmp(ctx.category, "brumo.audio") == 0)
            s_lines.append(msg);
    }
    // Shared by the static handler and contains(), neither of which has an object to work on.
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// Linux shows one entry in this directory for every open descriptor. QDir::System keeps links to
// pipes and sockets in the list, which do not lead to ordinary files. Only the difference between
// two calls means anything, because the listing itself may hold a descriptor while it runs.
int openFileCount()
{
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

class MusicToolsTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir m_dir;
};

TEST_F(MusicToolsTest, DataChunkBehindA44ByteHeader)
{
    const QString wav = path("LOOPER.WAV");
    ASSERT_TRUE(testsupport::writePedalWav(wav, 0.5));
    // Half a second at 44,100 Hz is 22,050 frames of 4 bytes, so 88,200 bytes of data and a file
    // of 88,244 bytes.
    const quint32 n = 22050 * 4;
    EXPECT_EQ(MusicTools::audioFileSize(wav), n);
    EXPECT_EQ(QFileInfo(wav).size(), qint64(n) + 44);
    EXPECT_DOUBLE_EQ(MusicTools::setAudioTimeForFile(wav), 0.5);
}

// These files hold whole frames, so the expected size is also frames times channels times sample
// bytes: 1001 x 1 x 3 = 3003 for the 24-bit file, 1000 x 2 x 2 = 4000 for the stereo AIFF. The
// cases where the declared size and the frames disagree are in PartialFramesAndShortFiles.
TEST_F(MusicToolsTest, SizeIsTheDeclaredChunkNotFramesTimesFrameSize)
{
    struct Case {
        const char* name;
        int format;
        int channels;
        int frames;
        bool extraChunks;
        quint32 expected;
    };
    const Case cases[] = {
        // 3003 bytes of data: odd, followed by a pad byte.
        { "odd24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 1001, false, 3003 },
        // Chunks before the data (a private one and LIST/INFO) are not audio data.
        { "extra.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 1001, true, 1001 },
        { "stereo.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 1000, false, 4000 },
        { "float.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 1, 1001, false, 4004 },
        { "pcm.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 1, 1001, false, 2002 },
        // RF64 keeps the size in its ds64 chunk; the frames give it.
        { "big.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 1, 1001, false, 2002 },
    };
    for (const Case& c : cases) {
        const QString file = path(c.name);
        SF_INFO info {};
        info.samplerate = 44100;
        info.channels = c.channels;
        info.format = c.format;
        SNDFILE* f = sf_open(QFile::encodeName(file).constData(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << c.name;
        // The chunk and the title are set before any samples are written, so they land in front of
        // the data chunk. Set afterwards, they would not show that the size lookup steps over
        // them.
        if (c.extraChunks) {
            static char payload[] = "hello";
            SF_CHUNK_INFO chunk {};
            std::strcpy(chunk.id, "abcd");
            chunk.id_size = 4;
            chunk.datalen = 5;
            chunk.data = payload;
            ASSERT_EQ(sf_set_chunk(f, &chunk), SF_ERR_NO_ERROR);
            sf_set_string(f, SF_STR_TITLE, "title");
        }
        // The buffer counts single samples while sf_writef_short counts frames, so the stereo case
        // needs 2000 values for its 1000 frames.
        std::vector<short> samples(static_cast<size_t>(c.frames * c.channels), 100);
        ASSERT_EQ(sf_writef_short(f, samples.data(), c.frames), c.frames);
        // libsndfile completes the sizes in the header on closing, so the file must be closed
        // before it is measured.
        sf_close(f);
        EXPECT_EQ(MusicTools::audioFileSize(file), c.expected) << c.name;
    }
}

TEST_F(MusicToolsTest, PartialFramesAndShortFiles)
{
    // 16-bit stereo, 1000 frames: 4000 data bytes.
    const QString base = path("base.wav");
    ASSERT_TRUE(
        testsupport::writeSound(base, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, std::vector<double>(2000, 0.25)));
    QByteArray bytes = testsupport::readAll(base);
    // Pins the plain 44-byte header that the patches below depend on: RIFF size at offset 4,
    // channels at 22, block align at 32, bits per sample at 34 and data size at 40. With any extra
    // chunk these offsets would hit other fields.
    ASSERT_EQ(bytes.size(), 44 + 4000);

    // The data chunk says 4002: half a frame more than libsndfile will ever play.
    QByteArray partial = bytes + QByteArray("\x01\x02", 2);
    le::putU32(bytesOf(partial), 40, 4002);
    // The RIFF size leaves out its own first 8 bytes, so it is 4046 - 8 = 4038 here. It is patched
    // along with the data size to keep the two consistent.
    le::putU32(bytesOf(partial), 4, static_cast<std::uint32_t>(partial.size() - 8));
    ASSERT_TRUE(testsupport::writeAll(path("partial.wav"), partial));
    // The declared 4002 wins over 1000 frames x 4 bytes = 4000, because the two extra bytes are
    // really in the file.
    EXPECT_EQ(MusicTools::audioFileSize(path("partial.wav")), 4002u);

    // Cut after 1001 data bytes while the header still claims 4000: only the 250 whole
    // frames that exist count.
    ASSERT_TRUE(testsupport::writeAll(path("cut.wav"), bytes.left(44 + 1001)));
    EXPECT_EQ(MusicTools::audioFileSize(path("cut.wav")), 1000u);
    // 1001 / 4 gives 250 whole frames with one byte left over, hence 1000 bytes and 250 / 48000 of
    // a second.
    EXPECT_DOUBLE_EQ(MusicTools::setAudioTimeForFile(path("cut.wav")), 250.0 / 48000.0);

    // The header claims a partial frame beyond the last whole one, but the file ends at the
    // whole frame: nothing more than the file holds is audio.
    QByteArray claimed = bytes;
    le::putU32(bytesOf(claimed), 40, 4003);
    ASSERT_TRUE(testsupport::writeAll(path("claimed.wav"), claimed));
    EXPECT_EQ(MusicTools::audioFileSize(path("claimed.wav")), 4000u);

    // Found by the inspection fuzzer: 248 channels of 32 bits make a frame of 992 bytes, so a
    // header claiming 256 bytes over 10 stored ones looked like one partial frame.
    QByteArray wide = bytes.left(44) + QByteArray(10, '\x05');
    le::putU16(bytesOf(wide), 22, 248);
    le::putU16(bytesOf(wide), 32, 4);
    le::putU16(bytesOf(wide), 34, 32);
    le::putU32(bytesOf(wide), 40, 256);
    le::putU32(bytesOf(wide), 4, static_cast<std::uint32_t>(wide.size() - 8));
    ASSERT_TRUE(testsupport::writeAll(path("wide.wav"), wide));
    // Only an upper bound is checked: whatever the header claims, the answer may not exceed the 10
    // bytes stored after it.
    EXPECT_LE(MusicTools::audioFileSize(path("wide.wav")), 10u);
}

// The three values come back as text: the rate with six decimals, the sample width in bits and the
// channel count as whole numbers. A width of 0 stands for formats whose samples have no fixed size
// in the file.
TEST_F(MusicToolsTest, FormatDescription)
{
    struct Case {
        const char* name;
        int format;
        int rate;
        int channels;
        const char* texts[3];
    };
    const Case cases[] = {
        { "s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, { "48000.000000", "16", "2" } },
        { "pedal.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 44100, 1, { "44100.000000", "32", "1" } },
        { "u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000, 1, { "8000.000000", "8", "1" } },
        { "s24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 96000, 2, { "96000.000000", "24", "2" } },
        { "f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 1, { "22050.000000", "32", "1" } },
        { "f64.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 44100, 1, { "44100.000000", "64", "1" } },
        // Compressed: no fixed sample width, even though FLAC reports a 16-bit source.
        { "c.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, { "44100.000000", "0", "2" } },
        { "ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 44100, 1, { "44100.000000", "0", "1" } },
    };
    for (const Case& c : cases) {
        const QString file = path(c.name);
        ASSERT_TRUE(testsupport::writeSound(
            file, c.format, c.rate, c.channels, testsupport::sine(440, 0.5, c.rate, 0.1, c.channels)))
            << c.name;
        const auto format = MusicTools::getAudioDataSamplingRate(file);
        EXPECT_EQ(format.size(), 3);
        EXPECT_EQ(format.value(QStringLiteral("mSampleRate")), QLatin1String(c.texts[0])) << c.name;
        EXPECT_EQ(format.value(QStringLiteral("mBitsPerChannel")), QLatin1String(c.texts[1])) << c.name;
        EXPECT_EQ(format.value(QStringLiteral("mChannelsPerFrame")), QLatin1String(c.texts[2])) << c.name;
        // Reading the rate text back must give the number that was written, so the decimals have
        // to be cut off: "48000.000000" becomes 48000.
        EXPECT_EQ(MusicTools::integerValue(format.value(QStringLiteral("mSampleRate"))), c.rate);
    }
}

TEST_F(MusicToolsTest, UnreadableFilesGiveZerosAndCloseEverything)
{
    ASSERT_TRUE(testsupport::writeAll(path("empty.wav"), QByteArray()));
    ASSERT_TRUE(
        testsupport::writeAll(path("text.wav"), QByteArray("this is not a sound file, only words.\n").repeated(10)));
    // The lambda writes whole.wav before readAll opens it. The file stays in the directory and
    // serves as the good file at the end of the test.
    QByteArray header = testsupport::readAll([&] {
        testsupport::writePedalWav(path("whole.wav"), 0.1);
        return path("whole.wav");
    }());
    // Thirty bytes end inside the fmt chunk, whose body runs from offset 20 to 36, so neither a
    // complete format nor a data chunk is left.
    ASSERT_TRUE(testsupport::writeAll(path("header-cut.wav"), header.left(30)));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder.wav")));

    for (const char* name : { "missing.wav", "empty.wav", "text.wav", "header-cut.wav", "folder.wav" }) {
        const QString file = path(name);
        const int fdsBefore = openFileCount();
        // A new log for every name, so that the message found below belongs to this file and not
        // to the one before.
        AudioLog log;
        EXPECT_EQ(MusicTools::setAudioTimeForFile(file), 0.0) << name;
        EXPECT_EQ(MusicTools::audioFileSize(file), 0u) << name;
        EXPECT_TRUE(AudioLog::contains(QStringLiteral("cannot find file size"))) << name;
        const auto format = MusicTools::getAudioDataSamplingRate(file);
        EXPECT_EQ(format.value(QStringLiteral("mSampleRate")), QStringLiteral("0.000000")) << name;
        EXPECT_EQ(format.value(QStringLiteral("mBitsPerChannel")), QStringLiteral("0")) << name;
        EXPECT_EQ(format.value(QStringLiteral("mChannelsPerFrame")), QStringLiteral("0")) << name;
        EXPECT_FALSE(MusicTools::isReadableAudio(file)) << name;
        // Counted after all the queries on this file, so a descriptor left open by any one of them
        // shows up here.
        EXPECT_EQ(openFileCount(), fdsBefore) << name;
    }

    // A good file is closed again as well.
    const int fdsBefore = openFileCount();
    EXPECT_GT(MusicTools::setAudioTimeForFile(path("whole.wav")), 0.0);
    EXPECT_GT(MusicTools::audioFileSize(path("whole.wav")), 0u);
    EXPECT_EQ(openFileCount(), fdsBefore);
}

TEST_F(MusicToolsTest, DurationIsLoggedNotPrinted)
{
    ASSERT_TRUE(testsupport::writeSound(
        path("d.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, std::vector<double>(2 * 72000, 0.1)));
    // 2 x 72,000 interleaved samples are 72,000 stereo frames, which last 1.5 s at 48,000 Hz. The
    // log starts after the file is written and therefore covers only the query.
    AudioLog log;
    EXPECT_DOUBLE_EQ(MusicTools::setAudioTimeForFile(path("d.wav")), 1.5);
    EXPECT_TRUE(AudioLog::contains(QStringLiteral("Audio duration:1.500000 secs.")));
}

// Leading blanks and a sign are accepted, then digits are read up to the first other character, so
// "1,234" gives 1 and "-7.5" gives -7. Text without leading digits gives 0, and numbers too large
// for 64 bits stop at the nearest limit instead of wrapping.
TEST(MusicToolsIntegerValue, LeadingIntegerOfText)
{
    struct Case {
        const char* text;
        qint64 value;
    };
    const Case cases[] = {
        { "44100.000000", 44100 },
        { "75.912345", 75 },
        { "  42abc", 42 },
        { "-7.5", -7 },
        { "+3", 3 },
        { "", 0 },
        { "abc", 0 },
        { ".5", 0 },
        { "1,234", 1 },
        { "99999999999999999999999", std::numeric_limits<qint64>::max() },
        { "-99999999999999999999999", std::numeric_limits<qint64>::min() },
    };
    for (const Case& c : cases)
        EXPECT_EQ(MusicTools::integerValue(QString::fromLatin1(c.text)), c.value) << c.text;
}

} // namespace
