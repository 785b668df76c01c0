// Playback through the system's sinks while the sound server goes away and comes back: every
// Play asks the server afresh, whatever failed before. The server is the test's own
// (PrivatePulse), so stopping it disturbs no other test.
#include "PrivatePulse.h"
#include "TestSupport.h"
#include "audio/LoopPlayer.h"
#include "platform/NotificationCenter.h"
#include "platform/media/PcmAudioOutput.h"

#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

class SoundServerRestartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PrivatePulse::installed()) {
            if (qEnvironmentVariable("BRUMO_REQUIRE_AUDIO") == QLatin1String("1"))
                FAIL() << "pulseaudio is not installed, but BRUMO_REQUIRE_AUDIO=1";
            GTEST_SKIP() << "pulseaudio is not installed";
        }
        ASSERT_TRUE(dir.isValid());
        loop = QUrl::fromLocalFile(dir.filePath(QStringLiteral("LOOPER.WAV")));
        ASSERT_TRUE(testsupport::writePedalWav(loop.toLocalFile(), 3.0));
    }

    // A loop player on the outputs the application plays through, as the window makes it.
    void makePlayer(AudioOutputFactory outputs)
    {
        player = std::make_unique<LoopPlayer>(&center, std::move(outputs));
        QObject::connect(player.get(), &LoopPlayer::failed, [this](const QString& why) { failures << why; });
        QObject::connect(&center, &NotificationCenter::audioPlayProgress, [this](const QString& object) {
            if (object == QLatin1String("YES"))
                ++ends;
        });
        player->initWithURL(loop);
    }
    double position() const { return player->player() ? player->player()->position() : 0.0; }
    bool heard(double seconds) const
    {
        return testsupport::waitUntil([&] { return position() >= seconds; }, 10000);
    }

    QTemporaryDir dir;
    QUrl loop;
    PrivatePulse pulse;
    NotificationCenter center;
    std::unique_ptr<LoopPlayer> player;
    QStringList failures;
    int ends = 0;
};

TEST_F(SoundServerRestartTest, PlayAfterTheServerCameBackPlaysOnFromWhereItStopped)
{
    ASSERT_TRUE(pulse.start());
    makePlayer(PcmAudioOutput::factory());
    player->play();
    ASSERT_TRUE(heard(0.5)) << failures.join('\n').toStdString();

    pulse.stop();
    ASSERT_TRUE(testsupport::waitUntil([&] { return failures.size() == 1; }, 10000));
    EXPECT_EQ(player->state(), LoopPlayer::Paused);
    const double held = position();

    // With no server, Play fails and says so; the loop stays where it stopped.
    player->play();
    ASSERT_TRUE(testsupport::waitUntil([&] { return failures.size() == 2; }, 10000));
    EXPECT_EQ(player->state(), LoopPlayer::Paused);
    EXPECT_EQ(position(), held);

    // The server is back: the same Play on the same loop plays it on to its end.
    ASSERT_TRUE(pulse.start());
    player->play();
    EXPECT_TRUE(testsupport::waitUntil([&] { return ends == 1; }, 15000)) << failures.join('\n').toStdString();
    EXPECT_EQ(failures.size(), 2) << failures.join('\n').toStdString();
}

TEST_F(SoundServerRestartTest, AServerThatStartsLaterPlaysTheLoopThatFailedWithoutIt)
{
    // The outputs are chosen while no server answers, as at a start before the sound service.
    makePlayer(PcmAudioOutput::factory());
    player->play();
    ASSERT_TRUE(testsupport::waitUntil([&] { return failures.size() == 1; }, 10000));
    EXPECT_EQ(player->state(), LoopPlayer::Paused);

    ASSERT_TRUE(pulse.start());
    player->play();
    EXPECT_TRUE(heard(0.5)) << failures.join('\n').toStdString();
    EXPECT_EQ(PrivatePulse::ourStreams().size(), 1);
    EXPECT_EQ(failures.size(), 1);
}

} // namespace
