/*
 * Drives a LoopPlayer against simulated audio outputs whose time moves when a test calls
 * clock.advance with milliseconds, so playback, seeks and progress reports run without real sound
 * or waiting. The fixture writes two short WAV files, hands the player the clock's output factory
 * and listens on the notification center. Tests call the player, advance the clock, then compare
 * the player's state with what the newest output holds and with the recorded reports. A seek stays
 * pending until the clock is advanced, even by zero, which lets a test act between the request and
 * its completion.
 */
#include "audio/LoopPlayer.h"

#include "TestSupport.h"
#include "platform/NotificationCenter.h"
#include "platform/sim/ClockedAudioOutput.h"

#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

class LoopPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // At 2.5 seconds the end falls between two whole-second reports, so the end report can be
        // told apart from the periodic ones.
        ASSERT_TRUE(testsupport::writePedalWav(dir.filePath("a.wav"), 2.5));
        ASSERT_TRUE(testsupport::writePedalWav(dir.filePath("b.wav"), 4.0));
        // Progress and duration are sampled inside the notification, because the test body runs
        // after advance returns and could no longer see what a listener saw at that moment. The
        // lambda dereferences player, so no report may arrive before SetUp has created it.
        QObject::connect(&center, &NotificationCenter::audioPlayProgress, &center, [this](const QString& object) {
            reports.append(object);
            progressSeen.append(player->progress());
            durationSeen.append(player->duration());
        });
        player = std::make_unique<LoopPlayer>(&center, clock.factory());
    }

    QUrl url(const char* name) const { return QUrl::fromLocalFile(dir.filePath(QString::fromLatin1(name))); }
    // The result changes once the player makes another output, so a test that needs the earlier
    // one must keep its pointer.
    ClockedAudioOutput* output() const { return clock.newest(); }

    QTemporaryDir dir;
    AudioClock clock;
    NotificationCenter center;
    // Declared after clock and center, so it is destroyed before the two objects it was built on.
    std::unique_ptr<LoopPlayer> player;
    QStringList reports;
    QList<double> progressSeen;
    QList<double> durationSeen;
};

TEST_F(LoopPlayerTest, FollowsTheRateThroughItsStates)
{
    player->initWithURL(url("a.wav"));
    EXPECT_EQ(player->state(), LoopPlayer::Loaded);
    ASSERT_NE(player->player(), nullptr);
    EXPECT_EQ(output()->itemUrl(), url("a.wav"));
    EXPECT_FLOAT_EQ(output()->volume(), 50.0f);

    player->pause(); // not playing: nothing to pause
    EXPECT_EQ(player->state(), LoopPlayer::Loaded);
    player->seekToTime(1.0); // not playing or paused: no seek
    EXPECT_EQ(output()->pendingSeeks(), 0);

    player->play();
    EXPECT_EQ(player->state(), LoopPlayer::Playing);
    EXPECT_EQ(output()->rate(), 1.0);

    player->pause();
    EXPECT_EQ(player->state(), LoopPlayer::Paused);
    // Time passes while paused, yet the position must stay at 0; the later 500 ms of play then
    // gives exactly 0.5.
    clock.advance(1500);
    EXPECT_EQ(output()->position(), 0.0);

    player->play();
    EXPECT_EQ(player->state(), LoopPlayer::Playing);
    clock.advance(500);
    EXPECT_DOUBLE_EQ(output()->position(), 0.5);

    player->stop();
    EXPECT_EQ(player->state(), LoopPlayer::Stopped);
    EXPECT_EQ(player->player(), nullptr);
    EXPECT_EQ(player->progress(), 0.0);
    EXPECT_EQ(player->duration(), 0.0);

    player->play(); // stopped: nothing happens
    EXPECT_EQ(player->state(), LoopPlayer::Stopped);

    player->replaceItemWithURL(url("b.wav"));
    EXPECT_EQ(player->state(), LoopPlayer::Loaded);
    EXPECT_EQ(output()->itemUrl(), url("b.wav"));
    EXPECT_FLOAT_EQ(output()->volume(), 50.0f);
    // One output for the first load and a second for the replacement, since stop let go of the
    // first.
    EXPECT_EQ(clock.made(), 2);
}

TEST_F(LoopPlayerTest, ReportsEverySecondAndTheEnd)
{
    player->initWithURL(url("a.wav"));
    player->play();
    // 999 ms and then 1 ms pin the first report to exactly one second of playback.
    clock.advance(999);
    EXPECT_TRUE(reports.isEmpty());
    clock.advance(1);
    ASSERT_EQ(reports, QStringList { "NO" });
    EXPECT_DOUBLE_EQ(durationSeen.last(), 2.5);
    // Progress is a fraction of the duration, not seconds: 1.0 / 2.5 = 0.4.
    EXPECT_DOUBLE_EQ(progressSeen.last(), 1.0 / 2.5);

    clock.advance(1000);
    EXPECT_EQ(reports, (QStringList { "NO", "NO" }));
    EXPECT_DOUBLE_EQ(progressSeen.last(), 2.0 / 2.5);

    // This step runs from 2000 to 3000 ms and crosses the end at 2500, so it adds a single "YES"
    // and no third "NO".
    clock.advance(1000);
    EXPECT_EQ(reports, (QStringList { "NO", "NO", "YES" }));
    // The end stops the player before it reports.
    EXPECT_EQ(player->state(), LoopPlayer::Stopped);
    EXPECT_EQ(player->player(), nullptr);
    EXPECT_EQ(durationSeen.last(), 0.0);
}

TEST_F(LoopPlayerTest, SeekAlwaysLeavesTheLoopPlaying)
{
    player->initWithURL(url("b.wav"));
    player->play();
    clock.advance(1200);
    player->pause();

    player->seekToTime(3.0);
    EXPECT_EQ(player->state(), LoopPlayer::Paused);
    EXPECT_EQ(output()->pendingSeeks(), 1);
    // Advancing by zero delivers the completion without playing on, so the position is still
    // exactly the target.
    clock.advance(0); // the move completes
    EXPECT_EQ(player->state(), LoopPlayer::Playing);
    EXPECT_DOUBLE_EQ(output()->position(), 3.0);

    // Seeking while playing pauses for the move and plays again afterwards.
    player->seekToTime(0.5);
    EXPECT_EQ(player->state(), LoopPlayer::Paused);
    clock.advance(0);
    EXPECT_EQ(player->state(), LoopPlayer::Playing);
    EXPECT_DOUBLE_EQ(output()->position(), 0.5);
}

TEST_F(LoopPlayerTest, SeekThatCompletesAfterStopDoesNotPlay)
{
    player->initWithURL(url("b.wav"));
    player->play();
    player->seekToTime(2.0);
    ClockedAudioOutput* first = output();
    player->stop();
    EXPECT_EQ(first->rate(), 0.0);
    player->replaceItemWithURL(url("a.wav"));
    // The first output's seek is still pending here. If its completion resumed playback, the newly
    // loaded loop would start without a call to play.
    clock.advance(0);
    EXPECT_EQ(player->state(), LoopPlayer::Loaded);
    EXPECT_EQ(output()->rate(), 0.0);
}

TEST_F(LoopPlayerTest, FileThatCannotBePlayedLeavesItPausedWithoutReports)
{
    ASSERT_TRUE(testsupport::writeAll(dir.filePath("junk.wav"), QByteArray("not a sound file at all")));
    player->initWithURL(url("junk.wav"));
    player->play();
    EXPECT_EQ(player->state(), LoopPlayer::Paused);
    // Long enough for three one-second reports, had anything been playing.
    clock.advance(3000);
    EXPECT_TRUE(reports.isEmpty());

    player->initWithURL(QUrl(QStringLiteral("file:///no/such/BANK3/LOOPER.WAV")));
    player->play();
    clock.advance(3000);
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_EQ(player->state(), LoopPlayer::Paused);
}

TEST_F(LoopPlayerTest, VolumeGoesToTheOutputAsGiven)
{
    player->setVolume(30.0); // nothing loaded: nowhere to go, and no crash
    player->initWithURL(url("a.wav"));
    player->setVolume(70.0);
    EXPECT_FLOAT_EQ(output()->volume(), 70.0f);
    // Zero must reach the output as a real volume, not be taken as unset.
    player->setVolume(0.0);
    EXPECT_FLOAT_EQ(output()->volume(), 0.0f);
}

} // namespace
