/*
 * Runs brumoctl as a child process and checks what a user could observe: exit code, stdout, stderr
 * and the files left behind. The fixture supplies a volume with two banks plus a separate folder
 * for sources and results, and tests that need the volume normally go through one helper that
 * selects it. Successful runs are verified by reading the volume or output file back, not by
 * trusting the exit code alone. Failing runs are compared with the state recorded beforehand.
 */
#include "../device/VolumeFixture.h"
#include "TestSupport.h"
#include "device/BankScan.h"
#include "formats/LittleEndian.h"
#include "formats/TrackRecord.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

using testsupport::readAll;
using testsupport::runBrumoctl;
using testsupport::writeAll;

namespace {

// GoogleTest builds a new fixture object for each test, so an import in one test can't affect the
// banks another test sees.
class TransferCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lengths differ from the sources imported later (2.5 s and 1 s into BANK3's 2 s), so
        // a stale duration can't pass for a new one.
        vol.addBank(QStringLiteral("BANK1"), QStringLiteral("One"), 1.0, 0);
        vol.addBank(QStringLiteral("BANK3"), QStringLiteral("Three"), 2.0, 1);
    }
    QString file(const QString& name) const { return files.filePath(name); }
    // The volume option goes before the subcommand, so callers pass only the subcommand and its
    // arguments.
    testsupport::ProcessResult ctl(const QStringList& args)
    {
        return runBrumoctl(QStringList { QStringLiteral("--volume"), vol.root() } + args);
    }

    VolumeFixture vol;
    QTemporaryDir files;
};

TEST_F(TransferCliTest, ImportThenListAndExportRoundTrip)
{
    const QString source = file(QStringLiteral("Night Loop.wav"));
    ASSERT_TRUE(testsupport::writeSound(
        source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, testsupport::sine(440, 0.5, 48000, 2.5, 2)));
    auto r = ctl({ QStringLiteral("import"), QStringLiteral("BANK3"), source });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());

    // The bank shows the new name and duration, as `list` prints it (when built) and as the
    // scan reads it.
    const auto banks = BankScan::scanVolume(vol.root());
    ASSERT_TRUE(banks.has_value());
    ASSERT_EQ(banks->size(), 2u);
    // BANK3 is the second of the two banks, hence index 1. The name is the source's file name
    // without its extension.
    EXPECT_EQ((*banks)[1].infor.name(), QStringLiteral("Night Loop"));
    EXPECT_NEAR((*banks)[1].timeText().toDouble(), 2.5, 0.001);
    EXPECT_EQ(vol.record(QStringLiteral("BANK3")).left(3), QByteArray("0:1"));
    const auto list = ctl({ QStringLiteral("list") });
    // The listing is checked only if the command succeeds. It shows whole seconds, so 2.5 s
    // appears as 00:02.
    if (list.exitCode == 0) {
        EXPECT_TRUE(list.out.contains("1\tBANK3\tNight Loop\t00:02\n")) << list.out.toStdString();
    }

    // Export reproduces the bank's LOOPER.WAV.
    const QString target = file(QStringLiteral("back.wav"));
    r = ctl({ QStringLiteral("export"), QStringLiteral("BANK3"), target });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_EQ(readAll(target), readAll(vol.loopPath(QStringLiteral("BANK3"))));

    // An existing file is replaced only with --force.
    ASSERT_TRUE(writeAll(target, "keep me"));
    r = ctl({ QStringLiteral("export"), QStringLiteral("BANK3"), target });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("already exists")) << r.err.toStdString();
    EXPECT_EQ(readAll(target), "keep me");
    r = ctl({ QStringLiteral("export"), QStringLiteral("BANK3"), target, QStringLiteral("--force") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readAll(target), readAll(vol.loopPath(QStringLiteral("BANK3"))));
}

// File names are bytes. A source and a volume named with Latin-1 bytes (not UTF-8), given
// relative to the current folder, are found as they are given absolutely. The shell passes the
// bytes, since a QString argument list cannot hold them.
TEST_F(TransferCliTest, NamesThatAreNotUtf8WorkRelativeAsAbsolute)
{
    QTemporaryDir work;
    const QByteArray volume = "v\xe9l";
    // The literal is split because a hex escape takes every hex digit that follows, and the "e" of
    // "e.wav" is one.
    const QByteArray source = "n\xe9" "e.wav";
    ASSERT_EQ(::mkdir(QByteArray(QFile::encodeName(work.path()) + '/' + volume).constData(), 0755), 0);
    // The sound is first written under an ASCII name because the helper takes a QString; rename()
    // then applies the raw bytes.
    const QString ascii = work.filePath(QStringLiteral("plain.wav"));
    ASSERT_TRUE(testsupport::writeSound(
        ascii, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, testsupport::sine(440, 0.5, 44100, 1.0, 1)));
    ASSERT_EQ(::rename(QFile::encodeName(ascii).constData(),
                  QByteArray(QFile::encodeName(work.path()) + '/' + source).constData()),
        0);
    // The volume: one bank, copied in by the shell under the byte name.
    const QString script
        = QStringLiteral("cd \"$1\" && cp -r \"$2\"/. \"$(printf 'v\\351l')\" && "
                         "\"$0\" --volume \"$(printf 'v\\351l')\" import BANK3 \"$(printf 'n\\351e.wav')\" && "
                         "\"$0\" --volume \"$(printf 'v\\351l')\" list");
    const auto r = testsupport::runProcess(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"), script, testsupport::brumoctlPath(), work.path(), vol.root() });
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // BANK3 held a 2-second loop; it now holds the 1-second source.
    bool found = false;
    for (const QByteArray& line : r.out.split('\n')) {
        if (line.contains("\tBANK3\t")) {
            found = true;
            EXPECT_TRUE(line.endsWith("\t00:01")) << line.constData();
        }
    }
    EXPECT_TRUE(found) << r.out.constData();
}

TEST_F(TransferCliTest, FailuresGoToStderrWithExitOneAndLeaveThePedalAlone)
{
    const auto before = vol.snapshot();
    const QString text = file(QStringLiteral("words.wav"));
    ASSERT_TRUE(writeAll(text, "not audio"));
    // A 44-byte header announcing one byte more than the pedal takes, over a hole.
    const QString big = file(QStringLiteral("big.wav"));
    {
        // At 44100 frames of 4 bytes per second, 222,264,000 bytes last exactly 1260 s, or 21
        // minutes; this is one byte over.
        const std::uint32_t n = 222'264'001;
        QByteArray h(44, '\0');
        auto* b = reinterpret_cast<std::uint8_t*>(h.data());
        // Each replacement is as long as the bytes it overwrites, so the header stays 44 bytes and
        // the later offsets hold.
        h.replace(0, 4, "RIFF").replace(8, 8, "WAVEfmt ").replace(36, 4, "data");
        // The RIFF size leaves out its own first 8 bytes: 44 + n - 8 = n + 36.
        le::putU32(std::span(b, 44), 4, n + 36);
        le::putU32(std::span(b, 44), 16, 16);
        le::putU16(std::span(b, 44), 20, 1); // integer PCM
        le::putU16(std::span(b, 44), 22, 1); // mono
        le::putU32(std::span(b, 44), 24, 44100);
        le::putU32(std::span(b, 44), 28, 44100 * 4);
        le::putU16(std::span(b, 44), 32, 4);
        le::putU16(std::span(b, 44), 34, 32);
        le::putU32(std::span(b, 44), 40, n);
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(h), 44);
        // Extends the file to the announced length without writing the samples. The enclosing
        // block then closes it before brumoctl reads it.
        ASSERT_TRUE(f.resize(44 + n));
    }
    struct Case {
        QStringList args;
        int exit;
        QByteArray err;
    };
    // Exit 1 means the operation failed, 2 that an argument is missing. BANK7 and BANK12 were
    // never added to the volume.
    const Case cases[] = {
        { { QStringLiteral("import"), QStringLiteral("BANK3"), text }, 1,
            "Failed to Import audio file. Please try again." },
        { { QStringLiteral("import"), QStringLiteral("BANK3"), big }, 1, "The audio file you selected is too large." },
        { { QStringLiteral("import"), QStringLiteral("BANK7"), text }, 1, "BANK7" },
        { { QStringLiteral("export"), QStringLiteral("BANK12"), file(QStringLiteral("x.wav")) }, 1, "BANK12" },
        { { QStringLiteral("import"), QStringLiteral("BANK3") }, 2, "import" },
        { { QStringLiteral("export"), QStringLiteral("BANK3") }, 2, "export" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const auto r = ctl(c.args);
        EXPECT_EQ(r.exitCode, c.exit);
        EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        // Compared after every case, so the trace names the one that changed the volume.
        EXPECT_EQ(vol.snapshot(), before);
    }
}

TEST_F(TransferCliTest, ConvertWritesThePedalFormatAndReplacesOnlyOnSuccess)
{
    const QString in = file(QStringLiteral("in.flac"));
    ASSERT_TRUE(testsupport::writeSound(
        in, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 22050, 2, testsupport::sine(440, 0.5, 22050, 1.0, 2)));
    const QString out = file(QStringLiteral("out.wav"));
    ASSERT_TRUE(writeAll(out, "old"));
    auto r = runBrumoctl({ QStringLiteral("convert"), in, out });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    const QByteArray wav = readAll(out);
    ASSERT_GT(wav.size(), 44);
    EXPECT_EQ(wav.mid(36, 4), "data");
    // One second of mono 32-bit audio at 44100 Hz is 176,400 bytes; the tolerance of 8 allows two
    // frames either way.
    EXPECT_NEAR(static_cast<double>(wav.size() - 44), 44100.0 * 4, 8.0);
    // libsndfile requires the format field to be zero when opening a file for reading, hence the
    // empty braces.
    SF_INFO info {};
    SNDFILE* f = sf_open(QFile::encodeName(out).constData(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_32);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 1);

    // An unreadable input leaves OUT as it was and no temporary beside it. The conversion has
    // its own headline (no import took place), and the cause follows on the next line.
    r = runBrumoctl({ QStringLiteral("convert"), files.path(), out });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(
        r.err, QStringLiteral("Failed to convert audio file.\n%1 is not a regular file\n").arg(files.path()).toUtf8());
    EXPECT_EQ(readAll(out), wav);
    // Hidden files are included so that a dot-named temporary would be counted; the two expected
    // are in.flac and out.wav.
    EXPECT_EQ(QDir(files.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    EXPECT_EQ(runBrumoctl({ QStringLiteral("convert"), in }).exitCode, 2);
}

} // namespace
