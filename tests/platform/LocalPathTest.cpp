// File names are bytes: names that are not UTF-8 and paths of any length must reach the file.
#include "platform/LocalPath.h"

#include "../device/VolumeFixture.h"
#include "TestSupport.h"
#include "audio/AudioConverter.h"
#include "audio/MusicTools.h"
#include "device/BankScan.h"
#include "formats/TrackRecord.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One file name as raw bytes, with a label that serves as the test's name, since many of the byte
// strings are not printable.
struct Name {
    const char* what;
    QByteArray bytes;
};

// Test names show the case, not its bytes.
void PrintTo(const Name& c, std::ostream* os)
{
    *os << c.what;
}

class LocalPathCodecTest : public ::testing::TestWithParam<Name> { };

// Checks the codec in both directions: bytes to text and back, then text to bytes and back. The
// first shows that no byte is lost, the second that the decoded text is stable when it passes
// through the codec again.
TEST_P(LocalPathCodecTest, BytesSurviveTheRoundTrip)
{
    const QByteArray& bytes = GetParam().bytes;
    const QString text = LocalPath::decode(bytes);
    EXPECT_EQ(LocalPath::encode(text), bytes);
    EXPECT_EQ(LocalPath::decode(LocalPath::encode(text)), text);
    // Valid UTF-8 reads as Qt reads it.
    if (QString::fromUtf8(bytes).toUtf8() == bytes) {
        // The condition above detects valid UTF-8: fromUtf8() puts U+FFFD in place of bad input,
        // so a lone FF byte would come back as EF BF BD and differ. Only names that pass are
        // compared with Qt's own decoding.
        EXPECT_EQ(text, QFile::decodeName(bytes));
    }
}

// Only the first two names are valid UTF-8; the others break its rules in different ways. The "e"
// in the second is written as \x65 because a hex escape takes in every hex digit that follows, and
// a plain e would become part of \x9f.
INSTANTIATE_TEST_SUITE_P(Names, LocalPathCodecTest,
    ::testing::Values(Name { "Ascii", QByteArray("/tmp/Night Loop.wav") },
        Name { "Utf8", QByteArray("/tmp/Gr\xc3\xbc\xc3\x9f\x65 \xf0\x9f\x8e\xb8.wav") },
        Name { "Latin1", QByteArray("/tmp/caf\xe9.wav") }, Name { "LoneFF", QByteArray("\xff") },
        Name { "Overlong", QByteArray("\xc0\xaf") }, Name { "EncodedSurrogate", QByteArray("\xed\xa0\x80") },
        Name { "TruncatedSequence", QByteArray("a\xe2\x82") }, Name { "BeyondUnicode", QByteArray("\xf4\x90\x80\x80") },
        Name { "EscapeLookalike", QByteArray("\xed\xb3\xbf") }),
    [](const ::testing::TestParamInfo<Name>& info) { return std::string(info.param.what); });

// Ordinary non-ASCII text, including a character outside the BMP, must encode to exactly what Qt's
// UTF-8 gives.
TEST(LocalPathTest, EncodingAPathWithoutEscapesIsUtf8)
{
    const QString text = QStringLiteral("/tmp/Grüße 🎸.wav");
    EXPECT_EQ(LocalPath::encode(text), text.toUtf8());
}

// A folder whose name is not UTF-8, made with the raw bytes.
class NonUtf8NameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The name is built and created with plain system calls, not with LocalPath::encode(), so
        // a mistake in the codec cannot cancel itself out. E9 followed by "t" is not valid UTF-8.
        m_rawFolder = QFile::encodeName(m_dir.path()) + QByteArray("/Aufnahme \xe9t\xe9");
        ASSERT_EQ(::mkdir(m_rawFolder.constData(), 0755), 0);
        m_folder = LocalPath::decode(m_rawFolder);
    }
    // Writes `bytes` under the raw name folder/<name> and returns the decoded path.
    QString put(const QByteArray& name, const QByteArray& bytes)
    {
        // The name may contain a subfolder, as in "BANK4/LOOPER.WAV", but open() creates only the
        // file: the folder has to exist already.
        const QByteArray raw = m_rawFolder + '/' + name;
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
        ::close(fd);
        return LocalPath::decode(raw);
    }
    // Makes the WAV under an ordinary name in its own temporary folder and returns its bytes, so
    // only put() deals with the unusual name. Returns an empty array if the WAV could not be
    // written.
    static QByteArray pedalWav(double seconds)
    {
        QTemporaryDir tmp;
        const QString p = tmp.filePath(QStringLiteral("p.wav"));
        return testsupport::writePedalWav(p, seconds) ? testsupport::readAll(p) : QByteArray();
    }
    QTemporaryDir m_dir;
    QByteArray m_rawFolder;
    QString m_folder;
};

TEST_F(NonUtf8NameTest, CoreReadsAndConvertsTheFile)
{
    const QString wav = put("Schlagzeug \xfc.wav", pedalWav(0.25));
    EXPECT_EQ(LocalPath::kind(wav), LocalPath::Kind::File);
    EXPECT_DOUBLE_EQ(MusicTools::setAudioTimeForFile(wav), 0.25);
    // 0.25 seconds at 44100 frames per second are 11025 frames, and at 4 bytes a frame that makes
    // 44100 bytes of audio data.
    EXPECT_EQ(MusicTools::audioFileSize(wav), 11025u * 4);
    const QString out = m_folder + LocalPath::decode("/out \xfc.wav");
    const AudioConverter::Result r = AudioConverter::convert(wav, out);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    // Looks for the output by its raw bytes, because a successful result alone would not show
    // under which name it was written.
    EXPECT_EQ(::access((m_rawFolder + "/out \xfc.wav").constData(), F_OK), 0);

    const QString record = put("BANK3.INF", TrackRecord::forImport(3, 8, QStringLiteral("x")).toBytes());
    const std::optional<TrackRecord> read = TrackRecord::readFile(record);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->name(), QStringLiteral("x"));
}

TEST_F(NonUtf8NameTest, VolumeMountedUnderSuchANameListsItsBanks)
{
    // The folder with the non-UTF-8 name plays the volume root here, so the scan has to carry
    // those bytes into each path it builds below it.
    const QByteArray bank = m_rawFolder + "/BANK4";
    ASSERT_EQ(::mkdir(bank.constData(), 0755), 0);
    put("BANK4/BANK4.INF", TrackRecord::forImport(4, 0, QStringLiteral("Four")).toBytes());
    put("BANK4/LOOPER.WAV", pedalWav(0.5));
    const auto banks = BankScan::scanVolume(m_folder);
    ASSERT_TRUE(banks.has_value());
    ASSERT_EQ(banks->size(), 1u);
    EXPECT_EQ(banks->front().infor.name(), QStringLiteral("Four"));
    EXPECT_NEAR(banks->front().timeText().toDouble(), 0.5, 1e-6);
}

TEST_F(NonUtf8NameTest, CommandLineFindsTheFile)
{
    put("Bass \xe4.wav", pedalWav(0.25));
    const QByteArray raw = m_rawFolder + "/Bass \xe4.wav";
    // The name goes to brumoctl as the shell passes it: bytes, untouched by any text codec.
    const QString script = m_dir.filePath(QStringLiteral("run.sh"));
    // A QProcess argument is a QString and would go through Qt's codec, so the raw name travels
    // inside a script file instead. The single quotes keep the shell from touching the bytes, and
    // exec makes brumoctl's exit code the one that is reported.
    ASSERT_TRUE(testsupport::writeAll(
        script, QByteArray("exec '") + QFile::encodeName(testsupport::brumoctlPath()) + "' inspect '" + raw + "'\n"));
    const auto r = testsupport::runProcess(QStringLiteral("/bin/sh"), { script });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("duration\t0.250000")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("size\t44100")) << r.out.toStdString();
}

TEST_F(NonUtf8NameTest, ImportTakesTheFileByItsBytes)
{
    put("Bass \xe4.wav", pedalWav(0.25));
    const QByteArray raw = m_rawFolder + "/Bass \xe4.wav";
    VolumeFixture vol;
    // The bank starts with a loop of 1.0 second and the imported file lasts 0.25, so the duration
    // checked at the end shows that the import replaced the loop.
    vol.addBank(QStringLiteral("BANK2"), QStringLiteral("Old"), 1.0, 2);
    const QString script = m_dir.filePath(QStringLiteral("import.sh"));
    ASSERT_TRUE(testsupport::writeAll(script,
        QByteArray("exec '") + QFile::encodeName(testsupport::brumoctlPath()) + "' --volume '"
            + QFile::encodeName(vol.root()) + "' import BANK2 '" + raw + "'\n"));
    const auto r = testsupport::runProcess(QStringLiteral("/bin/sh"), { script });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const auto banks = BankScan::scanVolume(vol.root());
    ASSERT_TRUE(banks.has_value());
    const auto bank2 = std::find_if(
        banks->begin(), banks->end(), [](const BrumoModel& m) { return m.FolderMusicName == QStringLiteral("BANK2"); });
    ASSERT_NE(bank2, banks->end());
    EXPECT_NEAR(bank2->timeText().toDouble(), 0.25, 1e-6);
}

TEST_F(NonUtf8NameTest, ConvertAndExportWriteUnderSuchNames)
{
    put("in \xfc.wav", pedalWav(0.25));
    VolumeFixture vol;
    vol.addBank(QStringLiteral("BANK1"), QStringLiteral("One"), 0.5, 1);
    const QByteArray ctl = "'" + QFile::encodeName(testsupport::brumoctlPath()) + "'";
    // Each case pairs a command line with the raw path it must create. Both outputs go to the same
    // folder, which is counted after the loop.
    const struct {
        const char* what;
        QByteArray command;
        QByteArray written;
    } cases[] = {
        { "convert", ctl + " convert '" + m_rawFolder + "/in \xfc.wav' '" + m_rawFolder + "/out \xe4.wav'",
            m_rawFolder + "/out \xe4.wav" },
        { "export",
            ctl + " --volume '" + QFile::encodeName(vol.root()) + "' export BANK1 '" + m_rawFolder + "/exp \xe4.wav'",
            m_rawFolder + "/exp \xe4.wav" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString script = m_dir.filePath(QStringLiteral("run.sh"));
        ASSERT_TRUE(testsupport::writeAll(script, "exec " + c.command + "\n"));
        const auto r = testsupport::runProcess(QStringLiteral("/bin/sh"), { script });
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(::access(c.written.constData(), F_OK), 0) << "not written under its own bytes";
    }
    // Nothing but the two written files and the source: no temporaries, no look-alike names.
    int entries = 0;
    // readdir() returns names as raw bytes, so nothing is decoded for the count. If the folder
    // cannot be opened the count stays 0 and the check below fails.
    if (DIR* dir = ::opendir(m_rawFolder.constData())) {
        while (const dirent* e = ::readdir(dir))
            entries += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
        ::closedir(dir);
    }
    EXPECT_EQ(entries, 3);
}

// The path of a folder nested until the path has at least `bytes` bytes, made folder by folder
// so that it can pass the kernel's PATH_MAX as well.
QString deepFolder(const QString& base, int bytes)
{
    QByteArray path = QFile::encodeName(base);
    int dir = ::open(path.constData(), O_RDONLY | O_DIRECTORY);
    // Each level adds 201 bytes, slash included, and a 200-byte name stays under the usual limit
    // of 255 for one component. From a base of 20 bytes and a goal of 1200, six levels are made
    // and the path ends at 1226 bytes.
    const QByteArray part(200, 'd');
    while (dir >= 0 && path.size() < bytes) {
        // Both calls work relative to the open parent folder, so the kernel sees just the 200-byte
        // name and never the whole path, which it would reject beyond PATH_MAX.
        if (::mkdirat(dir, part.constData(), 0755) != 0)
            return {};
        const int next = ::openat(dir, part.constData(), O_RDONLY | O_DIRECTORY);
        ::close(dir);
        // If openat() failed, this is -1: the loop ends and the function returns an empty string,
        // which the test asserts against.
        dir = next;
        path += '/' + part;
    }
    if (dir < 0)
        return {};
    ::close(dir);
    return LocalPath::decode(path);
}

// Writes through LocalPath::openFile(), since a plain open by name would fail beyond PATH_MAX. The
// file is closed when f goes out of scope, so the caller can read it straight after the return.
bool putFile(const QString& path, const QByteArray& bytes)
{
    QFile f;
    return LocalPath::openFile(f, path, QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The parameter is the least length in bytes of the folder's path; the files in it have longer
// paths still.
class LongPathTest : public ::testing::TestWithParam<int> {
protected:
    QTemporaryDir m_dir;
};

TEST_P(LongPathTest, InspectionAndScanReachTheFile)
{
    const QString folder = deepFolder(m_dir.path(), GetParam());
    ASSERT_FALSE(folder.isEmpty());
    // The WAV is made at a short path and then copied as bytes, so the helper that writes it need
    // not cope with the long one.
    QTemporaryDir tmp;
    ASSERT_TRUE(testsupport::writePedalWav(tmp.filePath(QStringLiteral("p.wav")), 2.5));
    const QByteArray wav = testsupport::readAll(tmp.filePath(QStringLiteral("p.wav")));

    const QString file = folder + QStringLiteral("/loop.wav");
    ASSERT_TRUE(putFile(file, wav));
    EXPECT_DOUBLE_EQ(MusicTools::setAudioTimeForFile(file), 2.5);
    // The size counts the audio data without the 44 bytes of header: 2.5 seconds at 44100 frames
    // of 4 bytes are 441000.
    EXPECT_EQ(MusicTools::audioFileSize(file), static_cast<quint32>(wav.size() - 44));
    EXPECT_EQ(MusicTools::getAudioDataSamplingRate(file).value(QStringLiteral("mSampleRate")),
        QStringLiteral("44100.000000"));
    const AudioConverter::Result r = AudioConverter::convert(file, folder + QStringLiteral("/out.wav"));
    EXPECT_TRUE(r.ok()) << r.error.toStdString();

    // A volume mounted at such a path shows its loops with their real durations. (No volume is
    // mounted beyond PATH_MAX: the mount table could not name it.)
    if (GetParam() < 4000) {
        const QString bank = folder + QStringLiteral("/BANK7");
        // This mkdir() takes the whole path at once, unlike deepFolder(), so it too works only
        // below PATH_MAX; the 5000-byte case never gets here.
        ASSERT_EQ(::mkdir(LocalPath::encode(bank).constData(), 0755), 0);
        ASSERT_TRUE(putFile(
            bank + QStringLiteral("/BANK7.INF"), TrackRecord::forImport(7, 0, QStringLiteral("Seven")).toBytes()));
        ASSERT_TRUE(putFile(bank + QStringLiteral("/LOOPER.WAV"), wav));
        const auto banks = BankScan::scanVolume(folder);
        ASSERT_TRUE(banks.has_value());
        ASSERT_EQ(banks->size(), 1u);
        EXPECT_NEAR(banks->front().timeText().toDouble(), 2.5, 1e-6);

        const auto list = testsupport::runBrumoctl({ QStringLiteral("--volume"), folder, QStringLiteral("list") });
        EXPECT_EQ(list.exitCode, 0) << list.err.toStdString();
        // The list shows whole seconds, and the 2.5 seconds are expected as 00:02, not rounded up
        // to 00:03.
        EXPECT_TRUE(list.out.contains("0\tBANK7\tSeven\t00:02")) << list.out.toStdString();
        const auto inspect = testsupport::runBrumoctl({ QStringLiteral("inspect"), file });
        EXPECT_EQ(inspect.exitCode, 0) << inspect.err.toStdString();
        EXPECT_TRUE(inspect.out.contains("duration\t2.50000")) << inspect.out.toStdString();
    }
}

// 1,200 bytes: beyond libsndfile's own name buffer; 5,000: beyond the kernel's PATH_MAX.
INSTANTIATE_TEST_SUITE_P(Lengths, LongPathTest, ::testing::Values(1200, 5000),
    [](const ::testing::TestParamInfo<int>& info) { return "Bytes" + std::to_string(info.param); });

} // namespace
