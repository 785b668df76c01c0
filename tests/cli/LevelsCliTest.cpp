/*
 * Runs brumoctl's levels command, and import with its normalize option, against a scratch volume
 * and checks exit codes, stdout and stderr. The fixture writes the loops before each test, and its
 * run helper points brumoctl at a scratch cache that lasts for the whole test, so a later run can
 * find what an earlier one stored. The tempo test changes that same cache file between two runs.
 * The import tests measure the loop written to the volume instead of relying on the message alone.
 */
#include "../device/VolumeFixture.h"
#include "TestSupport.h"
#include "audio/LoopAnalysis.h"
#include "audio/LoopLevelsCache.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace {

using testsupport::runBrumoctl;

QStringList lines(const QByteArray& out)
{
    QStringList l = QString::fromUtf8(out).split(QLatin1Char('\n'));
    // Output that ends in a newline splits into one empty string too many, and empty output splits
    // into a single empty string. Dropping one makes the size the number of lines printed, 0 for
    // no output.
    if (!l.isEmpty() && l.last().isEmpty())
        l.removeLast();
    return l;
}

// Mono samples at 44100 Hz with a short decaying 80 Hz burst on each beat. At 120 BPM the beats
// are 22050 samples apart, so 16 seconds hold 32 beats, which is eight bars of four.
std::vector<double> clickTrack(double bpm, double seconds)
{
    std::vector<double> out(static_cast<size_t>(seconds * 44100), 0.0);
    // The position stays a double and is cut to an index only inside the loop, so a beat length
    // that is no whole number of samples does not drift.
    for (double at = 0.0; at < static_cast<double>(out.size()); at += 60.0 / bpm * 44100) {
        const auto s = static_cast<size_t>(at);
        // A burst lasts 0.1 s, by when its envelope has fallen to about 5 %. The second bound cuts
        // off a burst that would run past the end.
        for (size_t i = 0; i < 4410 && s + i < out.size(); ++i) {
            const double t = static_cast<double>(i) / 44100;
            out[s + i] += 0.5 * std::exp(-t * 30.0) * std::sin(2.0 * std::numbers::pi * 80.0 * t);
        }
    }
    return out;
}

// A volume with a silent loop, a 120 BPM click track of eight bars, a bank without a loop and a full-scale
// sine; the levels cache goes to a scratch cache folder.
class LevelsCliTest : public ::testing::Test {
protected:
    LevelsCliTest()
    {
        volume.addBank(QStringLiteral("BANK0"), QStringLiteral("Silence"));
        writeLoop(QStringLiteral("BANK0"), std::vector<double>(3 * 44100, 0.0));
        volume.addBank(QStringLiteral("BANK1"), QStringLiteral("Clicks"));
        writeLoop(QStringLiteral("BANK1"), clickTrack(120.0, 16.0));
        // Left without a loop on purpose: the default listing must skip it, asking for it by name
        // must fail, and the import tests use it as their target.
        volume.addBank(QStringLiteral("BANK2"), QStringLiteral("Empty"));
        volume.addBank(QStringLiteral("BANK4"), QStringLiteral("Sine"));
        writeLoop(QStringLiteral("BANK4"), testsupport::sine(997.0, 1.0, 44100, 3.0));
    }
    // A failed assertion here returns from this helper only, not from its caller. When that
    // happens in the constructor, GoogleTest records the failure and does not run the test body.
    void writeLoop(const QString& code, const std::vector<double>& samples)
    {
        ASSERT_TRUE(
            testsupport::writeSound(volume.loopPath(code), SF_FORMAT_WAV | SF_FORMAT_PCM_32, 44100, 1, samples));
    }
    testsupport::ProcessResult run(QStringList rest, bool json = false) const
    {
        QStringList a { QStringLiteral("--volume"), volume.root() };
        if (json)
            a.append(QStringLiteral("--json"));
        a.append(QStringLiteral("levels"));
        a.append(rest);
        return runBrumoctl(a, { QStringLiteral("XDG_CACHE_HOME=") + cache.path() });
    }
    // Must match the place brumoctl picks under XDG_CACHE_HOME, since one test checks that the
    // file exists and another opens it.
    QString cacheFile() const { return cache.filePath(QStringLiteral("VARNOK/Brumo/loop-levels.json")); }

    VolumeFixture volume;
    QTemporaryDir cache;
};

TEST_F(LevelsCliTest, EveryLoopByDefaultAsTabSeparatedLines)
{
    const auto r = run({});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QStringList l = lines(r.out);
    ASSERT_EQ(l.size(), 3) << r.out.constData();
    // The fields are code, peak, loudness and tempo. The tab before an empty tempo stays, so a
    // line splits into four fields either way.
    EXPECT_EQ(l.at(0), QStringLiteral("BANK0\t-inf\t-inf\t"));
    const QStringList clicks = l.at(1).split(QLatin1Char('\t'));
    ASSERT_EQ(clicks.size(), 4);
    EXPECT_EQ(clicks.at(0), QStringLiteral("BANK1"));
    double peak = 0.0;
    for (double s : clickTrack(120.0, 16.0))
        peak = std::max(peak, std::fabs(s));
    // The expected peak comes from the same generator that wrote the loop, so a change to the
    // click's shape needs no new number here.
    EXPECT_NEAR(clicks.at(1).toDouble(), 20.0 * std::log10(peak), 0.1);
    EXPECT_EQ(clicks.at(3), QStringLiteral("8 bars · 120 BPM"));
    EXPECT_EQ(l.at(2), QStringLiteral("BANK4\t0.0\t-3.0\t")) << "a steady tone has no beat";
    EXPECT_TRUE(r.err.isEmpty()) << r.err.constData();
    EXPECT_TRUE(QFileInfo::exists(cacheFile())) << "kept for the next run";

    // The next run answers the same from the cache.
    const auto again = run({});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, r.out);
}

TEST_F(LevelsCliTest, BanksAskedForInTheirOrderAndAsJson)
{
    const auto r = run({ QStringLiteral("BANK4"), QStringLiteral("BANK0") }, true);
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // Output that is not valid JSON gives an empty array, which the size check below catches
    // before a row is read.
    const QJsonArray rows = QJsonDocument::fromJson(r.out).array();
    ASSERT_EQ(rows.size(), 2) << r.out.constData();
    EXPECT_EQ(rows.at(0).toObject().value(QStringLiteral("code")).toString(), QStringLiteral("BANK4"));
    // A full-scale sine has a mean square of 0.5, and 10·log10(0.5) is −3.01; the text output
    // rounds this to −3.0.
    EXPECT_NEAR(rows.at(0).toObject().value(QStringLiteral("lufs")).toDouble(), -3.01, 0.1);
    // A key that is absent reads as undefined, not null, so this also requires the key to be in
    // the row.
    EXPECT_TRUE(rows.at(0).toObject().value(QStringLiteral("bpm")).isNull());
    EXPECT_TRUE(rows.at(0).toObject().value(QStringLiteral("bars")).isNull());
    EXPECT_EQ(rows.at(1).toObject().value(QStringLiteral("code")).toString(), QStringLiteral("BANK0"));
    EXPECT_TRUE(rows.at(1).toObject().value(QStringLiteral("peak_dbfs")).isNull()) << "silence: no number";
}

// The tempo the user set in the window (kept in the shared cache with the loop's levels) is the
// one brumoctl tells, until the loop is rewritten.
TEST_F(LevelsCliTest, TheUsersTempoIsTheOneTold)
{
    // This run also fills the cache file that the block below loads.
    const auto measured = run({ QStringLiteral("BANK1") }, true);
    ASSERT_EQ(measured.exitCode, 0) << measured.err.constData();
    const QJsonObject row = QJsonDocument::fromJson(measured.out).array().at(0).toObject();
    EXPECT_DOUBLE_EQ(row.value(QStringLiteral("bpm")).toDouble(), 120.0);
    EXPECT_EQ(row.value(QStringLiteral("bars")).toInt(), 8);
    EXPECT_FALSE(row.value(QStringLiteral("tempo_corrected")).toBool());

    // Halved, as the window's ÷2 does, by a cache of another process.
    {
        LoopLevelsCache window(cacheFile());
        ASSERT_TRUE(window.load());
        // The length stays 16 s, so 60 BPM gives 16 beats, or four bars.
        const auto halved = LoopTempo::halved(120.0, 16.0);
        ASSERT_TRUE(halved);
        ASSERT_TRUE(window.setTempo(volume.loopPath(QStringLiteral("BANK1")), halved));
        ASSERT_TRUE(window.save());
    }
    const auto corrected = run({ QStringLiteral("BANK1") }, true);
    ASSERT_EQ(corrected.exitCode, 0) << corrected.err.constData();
    const QJsonObject after = QJsonDocument::fromJson(corrected.out).array().at(0).toObject();
    EXPECT_DOUBLE_EQ(after.value(QStringLiteral("bpm")).toDouble(), 60.0);
    EXPECT_EQ(after.value(QStringLiteral("bars")).toInt(), 4);
    EXPECT_TRUE(after.value(QStringLiteral("tempo_corrected")).toBool());
    const auto text = run({ QStringLiteral("BANK1") });
    EXPECT_TRUE(lines(text.out).value(0).endsWith(QStringLiteral("\t4 bars · 60 BPM"))) << text.out.constData();

    // A new loop in the bank is measured afresh.
    writeLoop(QStringLiteral("BANK1"), clickTrack(100.0, 9.6));
    // 9.6 s at 100 BPM are 16 beats, again four bars, so it is the BPM that shows the 60 set by
    // hand is gone.
    const auto rewritten = run({ QStringLiteral("BANK1") });
    EXPECT_TRUE(lines(rewritten.out).value(0).endsWith(QStringLiteral("\t4 bars · 100 BPM")))
        << rewritten.out.constData();
}

TEST_F(LevelsCliTest, BanksThatCannotBeMeasuredAreNamed)
{
    struct Case {
        const char* what;
        QStringList args;
        int exit;
        QString message;
        // Lines expected on stdout: a bank that can be measured is still printed when another one
        // asked for fails.
        int lines;
    };
    const Case cases[] = {
        { "not a bank", { QStringLiteral("BANK9") }, 1, QStringLiteral("BANK9 is not a bank on this pedal."), 0 },
        { "no loop", { QStringLiteral("BANK0"), QStringLiteral("BANK2") }, 1, QStringLiteral("BANK2 holds no loop."),
            1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exit);
        EXPECT_EQ(QString::fromUtf8(r.err).trimmed(), c.message);
        EXPECT_EQ(lines(r.out).size(), c.lines);
    }
}

TEST_F(LevelsCliTest, ImportNormalizeTakesATargetInRange)
{
    QTemporaryDir files;
    const QString in = files.filePath(QStringLiteral("Quiet Loop.wav"));
    ASSERT_TRUE(testsupport::writeSound(
        in, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, testsupport::sine(440.0, 0.02, 48000, 4.0)));
    const QString root = volume.root();
    // No number, too high and too low: each is a usage error, exit code 2.
    for (const QString& bad : { QStringLiteral("loud"), QStringLiteral("5"), QStringLiteral("-100") }) {
        SCOPED_TRACE(bad.toStdString());
        const auto r = runBrumoctl({ QStringLiteral("--volume"), root, QStringLiteral("import"),
            QStringLiteral("--normalize"), bad, QStringLiteral("BANK2"), in });
        EXPECT_EQ(r.exitCode, 2) << r.err.constData();
    }
    // Here the option follows the file and is joined to its value by an equals sign; the calls
    // above pass the two as separate arguments. The source lies near −37 LUFS, so about 19 dB of
    // gain still leaves its peaks far below full scale.
    const auto r = runBrumoctl({ QStringLiteral("--volume"), root, QStringLiteral("import"), QStringLiteral("BANK2"),
        in, QStringLiteral("--normalize=-18") });
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const LoopAnalysis::Result measured = LoopAnalysis::analyseLoop(volume.loopPath(QStringLiteral("BANK2")));
    ASSERT_TRUE(measured.ok());
    EXPECT_NEAR(measured.levels.loudnessLufs, -18.0, 0.5);
    EXPECT_EQ(QString::fromUtf8(r.err), QStringLiteral("Normalised to −18 LUFS.\n"));
    EXPECT_TRUE(r.out.isEmpty());
}

// Sparse full-scale clicks on a quiet bed: the true-peak ceiling holds the gain down, and
// stderr names the level the loop reached and why, never the target as if it were met.
TEST_F(LevelsCliTest, ImportNormalizeSaysWhenThePeaksStopItShort)
{
    QTemporaryDir files;
    const QString in = files.filePath(QStringLiteral("Clicks.wav"));
    std::vector<double> clicks = testsupport::sine(220.0, 0.01, 44100, 4.0);
    // One sample every half second, already almost at full scale, leaves next to no room for gain
    // while adding little loudness.
    for (size_t at = 0; at < clicks.size(); at += 22050)
        clicks[at] = 0.999;
    ASSERT_TRUE(testsupport::writeSound(in, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, clicks));
    const auto r = runBrumoctl({ QStringLiteral("--volume"), volume.root(), QStringLiteral("import"),
        QStringLiteral("--normalize"), QStringLiteral("-14"), QStringLiteral("BANK2"), in });
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QString said = QString::fromUtf8(r.err).trimmed();
    const QRegularExpression shape(
        QStringLiteral("^Normalised to −(\\d+(\\.\\d)?) LUFS, short of −14 LUFS: its peaks limit the gain\\.$"));
    const QRegularExpressionMatch m = shape.match(said);
    ASSERT_TRUE(m.hasMatch()) << r.err.constData();
    const LoopAnalysis::Result measured = LoopAnalysis::analyseLoop(volume.loopPath(QStringLiteral("BANK2")));
    ASSERT_TRUE(measured.ok());
    // The pattern captures the digits without the minus sign, so the sign is put back here.
    EXPECT_NEAR(-m.captured(1).toDouble(), measured.levels.loudnessLufs, 0.5) << "the level named is the one reached";
    // Makes sure the loop really ended well short of −14, so that the message was called for.
    EXPECT_LT(measured.levels.loudnessLufs, -17.0);
}

} // namespace
