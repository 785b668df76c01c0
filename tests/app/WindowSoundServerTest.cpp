// The window's transport on the real sound server (a PulseAudio of the test's own): the volume
// slider and the mute button are the "Brumo" stream's volume and mute both ways, they are
// remembered for the next launch, and Play works again once a lost server is back.
#include "DemoWindow.h"
#include "PrivatePulse.h"
#include "TestSupport.h"
#include "audio/Transport.h"
#include "platform/media/PcmAudioOutput.h"
#include "ui/MyCustomSlider.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The demo window playing through the system's sinks instead of the hand-driven clock.
struct SoundWindow : DemoServices {
    explicit SoundWindow(QSettings* shared = nullptr)
    {
        AppServices set = services();
        set.audioOutputs = PcmAudioOutput::factory();
        if (shared)
            program = std::make_unique<AppWindow>(AppServices { *shared, set.center, set.state, set.dialogs, set.timers,
                set.urlOpener, set.diskWatcher, set.hidLink, set.audioOutputs, {}, set.paths });
        else
            program = std::make_unique<AppWindow>(set);
        program->load();
        program->window().resize(980, 640);
        program->window().show();
    }
    BrumoDeviceView* view() const { return program->controller().deviceView(); }
    bool connected() const
    {
        return testsupport::waitUntil([&] { return view()->tableView()->model()->rowCount() == 11; });
    }
    QPoint cell(int row) const
    {
        BankTableView* table = view()->tableView();
        return table->visualRect(table->model()->index(row, 1)).center();
    }
    void playRow(int bank, double seconds)
    {
        testsupport::writePedalWav(watcher.volume().root() + QStringLiteral("/BANK%1/LOOPER.WAV").arg(bank), seconds);
        emit center.getModleNotification();
        QTest::mouseDClick(view()->tableView()->viewport(), Qt::LeftButton, {}, cell(bank));
    }
    // The one stream this process has on the server, once it is there.
    QString stream() const
    {
        QString block;
        testsupport::waitUntil(
            [&] {
                const QStringList streams = PrivatePulse::ourStreams();
                block = streams.size() == 1 ? streams.first() : QString();
                return !block.isEmpty();
            },
            10000);
        return block;
    }
    std::unique_ptr<AppWindow> program;
};

class WindowSoundServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PrivatePulse::installed()) {
            if (qEnvironmentVariable("BRUMO_REQUIRE_AUDIO") == QLatin1String("1"))
                FAIL() << "pulseaudio is not installed, but BRUMO_REQUIRE_AUDIO=1";
            GTEST_SKIP() << "pulseaudio is not installed";
        }
        ASSERT_TRUE(pulse.start());
    }
    static void pactl(const QString& command, const QString& index, const QString& value)
    {
        const auto r = testsupport::runProcess(QStringLiteral("pactl"), { command, index, value });
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    PrivatePulse pulse;
};

TEST_F(WindowSoundServerTest, SliderAndMuteFollowTheSoundSettingsBothWaysAndAreRemembered)
{
    QTemporaryDir store;
    QSettings settings(store.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    settings.setValue(AppSettings::kUpdateServerBaseUrlKey, QStringLiteral("http://127.0.0.1:9"));
    {
        SoundWindow app(&settings);
        ASSERT_TRUE(app.connected());
        QSlider* slider = app.view()->sliderVolume();
        QPushButton* mute = app.view()->VolumeButton();
        // The user sets 70 before playing: the stream starts there, not at the player's 50.
        QTest::mouseClick(slider, Qt::LeftButton, {}, sliderPoint(slider, 0.7));
        const int chosen = slider->value();
        app.playRow(2, 30.0);
        QString stream = app.stream();
        ASSERT_FALSE(stream.isEmpty());
        EXPECT_EQ(PrivatePulse::percent(stream), chosen);
        const QString index = PrivatePulse::index(stream);

        // The sound settings move the slider and the mute button.
        pactl(QStringLiteral("set-sink-input-volume"), index, QStringLiteral("30%"));
        EXPECT_TRUE(testsupport::waitUntil([&] { return slider->value() == 30; }, 5000)) << slider->value();
        pactl(QStringLiteral("set-sink-input-mute"), index, QStringLiteral("1"));
        EXPECT_TRUE(testsupport::waitUntil([&] { return !mute->isChecked(); }, 5000));
        EXPECT_EQ(slider->value(), 0);
        EXPECT_EQ(mute->property("image").toString(), QStringLiteral("mute.png"));
        pactl(QStringLiteral("set-sink-input-mute"), index, QStringLiteral("0"));
        EXPECT_TRUE(testsupport::waitUntil([&] { return mute->isChecked(); }, 5000));
        EXPECT_EQ(slider->value(), 30);

        // The window's controls move the stream.
        QTest::mouseClick(mute, Qt::LeftButton);
        EXPECT_TRUE(testsupport::waitUntil([&] { return PrivatePulse::muted(app.stream()); }, 5000));
        QTest::mouseClick(mute, Qt::LeftButton);
        QTest::mouseClick(slider, Qt::LeftButton, {}, sliderPoint(slider, 0.8));
        const int louder = slider->value();
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                stream = app.stream();
                return !PrivatePulse::muted(stream) && PrivatePulse::percent(stream) == louder;
            },
            5000))
            << stream.toStdString();

        // Muted from the sound settings when the window closes.
        pactl(QStringLiteral("set-sink-input-volume"), index, QStringLiteral("45%"));
        pactl(QStringLiteral("set-sink-input-mute"), index, QStringLiteral("1"));
        EXPECT_TRUE(testsupport::waitUntil([&] { return !mute->isChecked(); }, 5000));
    }

    // The next launch shows it, and its first loop plays so.
    SoundWindow again(&settings);
    ASSERT_TRUE(again.connected());
    EXPECT_EQ(again.view()->sliderVolume()->value(), 0);
    EXPECT_FALSE(again.view()->VolumeButton()->isChecked());
    again.playRow(3, 30.0);
    const QString stream = again.stream();
    EXPECT_TRUE(PrivatePulse::muted(stream)) << stream.toStdString();
    EXPECT_EQ(PrivatePulse::percent(stream), 45);
    QTest::mouseClick(again.view()->VolumeButton(), Qt::LeftButton);
    EXPECT_EQ(again.view()->sliderVolume()->value(), 45);
}

TEST_F(WindowSoundServerTest, PlayWorksAgainOnceTheLostServerIsBack)
{
    SoundWindow app;
    ASSERT_TRUE(app.connected());
    QPushButton* play = app.view()->pauseButton();
    app.playRow(4, 30.0);
    ASSERT_FALSE(app.stream().isEmpty());

    // The server goes: the loop stops and shows it.
    pulse.stop();
    ASSERT_TRUE(testsupport::waitUntil([&] { return app.view()->pauseButtonTag() == 100; }, 10000));

    // Play without a server fails and shows the not-playing look again.
    QTest::mouseClick(play, Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return app.view()->pauseButtonTag() == 100; }, 10000));

    // The server is back: the same Play on the same bank plays.
    ASSERT_TRUE(pulse.start());
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_EQ(app.view()->pauseButtonTag(), 101);
    EXPECT_FALSE(app.stream().isEmpty());
    LoopPlayer* player = app.view()->transport()->loopPlayer();
    ASSERT_TRUE(player);
    EXPECT_TRUE(testsupport::waitUntil([&] { return player->state() == LoopPlayer::Playing; }, 5000));
    EXPECT_EQ(app.view()->pauseButtonTag(), 101);
}

} // namespace
