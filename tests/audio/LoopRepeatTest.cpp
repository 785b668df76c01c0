#include "TestSupport.h"
#include "audio/LoopPlayer.h"
#include "platform/NotificationCenter.h"
#include "platform/sim/ClockedAudioOutput.h"

#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <vector>

// Repeat through the loop player and the clocked output, whose tap hands over every frame it
// plays in the order a sound device would get them.
namespace {

constexpr int kRate = 44100;
// 1.3 s: a whole second to report in each pass, and a pass that ends between two reports.
constexpr int kFrames = 57330;

class LoopRepeatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath("LOOPER.WAV");
        expected = testsupport::writeRampLoop(path, kFrames, kRate);
        ASSERT_EQ(expected.size(), static_cast<size_t>(kFrames));
        url = QUrl::fromLocalFile(path);

        QObject::connect(&center, &NotificationCenter::audioPlayProgress, &center, [this](const QString& object) {
            reports.append(object);
            progress.append(player.progress());
        });
    }

    void start()
    {
        player.initWithURL(url);
        clock.newest()->setSampleTap([this](const float* samples, qint64 frames, int channels) {
            ASSERT_EQ(channels, 1);
            heard.insert(heard.end(), samples, samples + frames);
        });
        player.play();
    }
    // Time moves in uneven steps, as a sound device's callbacks come.
    void run(qint64 msec)
    {
        for (qint64 done = 0; done < msec; done += 37)
            clock.advance(std::min<qint64>(37, msec - done));
    }
    // Where `heard` first differs from the file played over and over from frame 0; -1 if nowhere.
    qint64 firstBreak() const
    {
        for (size_t j = 0; j < heard.size(); ++j)
            if (heard[j] != expected[j % kFrames])
                return static_cast<qint64>(j);
        return -1;
    }

    QTemporaryDir dir;
    QUrl url;
    std::vector<float> expected;
    AudioClock clock;
    NotificationCenter center;
    LoopPlayer player { &center, clock.factory() };
    std::vector<float> heard;
    QStringList reports;
    QList<double> progress;
};

TEST_F(LoopRepeatTest, TheSeamFeedsTheFirstFrameRightAfterTheLast)
{
    player.setRepeat(true);
    start();
    run(3500); // two seams, and half of a third pass

    ASSERT_GE(heard.size(), static_cast<size_t>(2.6 * kFrames));
    EXPECT_EQ(firstBreak(), -1) << "of " << heard.size() << " frames";
    EXPECT_EQ(heard.size(), static_cast<size_t>(3.5 * kRate)); // nothing put in, nothing left out
    // The frames either side of each seam, said plainly.
    EXPECT_EQ(heard[kFrames - 1], expected[kFrames - 1]);
    EXPECT_EQ(heard[kFrames], expected[0]);
    EXPECT_EQ(heard[2 * kFrames], expected[0]);

    // It never ends: one report per whole second of each pass, none at its end.
    EXPECT_EQ(player.state(), LoopPlayer::Playing);
    EXPECT_EQ(reports, (QStringList { "NO", "NO" }));
    ASSERT_EQ(progress.size(), 2);
    EXPECT_NEAR(progress[0], 1.0 / 1.3, 1e-9);
    EXPECT_NEAR(progress[1], 1.0 / 1.3, 1e-9);
    EXPECT_NEAR(player.player()->position(), 3.5 - 2 * 1.3, 1e-9);
}

TEST_F(LoopRepeatTest, TurnedOffTheCurrentPassIsTheLast)
{
    player.setRepeat(true);
    start();
    run(1500); // into the second pass
    player.setRepeat(false);
    run(3000);

    EXPECT_EQ(firstBreak(), -1);
    EXPECT_EQ(heard.size(), static_cast<size_t>(2 * kFrames));
    EXPECT_EQ(reports, (QStringList { "NO", "NO", "YES" }));
    EXPECT_EQ(player.state(), LoopPlayer::Stopped);
}

TEST_F(LoopRepeatTest, WithoutRepeatTheLoopEndsOnceAsBefore)
{
    start();
    run(3000);
    EXPECT_EQ(firstBreak(), -1);
    EXPECT_EQ(heard.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(reports, (QStringList { "NO", "YES" }));
}

TEST_F(LoopRepeatTest, ASeekInRepeatGoesOnAcrossTheSeamFromThere)
{
    player.setRepeat(true);
    start();
    player.seekToTime(1.2); // 0.1 s before the seam
    run(500);

    const auto from = static_cast<size_t>(1.2 * kRate);
    ASSERT_EQ(heard.size(), static_cast<size_t>(0.5 * kRate));
    for (size_t j = 0; j < heard.size(); ++j)
        ASSERT_EQ(heard[j], expected[(from + j) % kFrames]) << "frame " << j;
    EXPECT_EQ(player.state(), LoopPlayer::Playing);
}

} // namespace
