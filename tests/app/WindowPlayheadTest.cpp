// The time label and the progress slider against the playhead: a seek shows where it goes in
// the same turn of the event loop, a restart shows the start at once, and between the
// once-a-second reports both follow the output (Repeat's wrap included). Driven through the
// window as the application builds it, with the audio clock advanced by hand.
#include "DemoWindow.h"
#include "app/DeviceViewCompanions.h"
#include "app/TransportControls.h"
#include "app/WaveformPanel.h"
#include "ui/MyCustomSlider.h"
#include "ui/WaveformView.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct PlayheadWindow : DemoWindow {
    WaveformView* waveform() const { return view()->companions()->waveform()->waveform(); }
    void select(int row) { QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cell(row, 2)); }
    void play(int row) { QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {}, cell(row, 1)); }
    QString time() const { return view()->label()->text(); }
    double slider() const { return view()->sliderValue(); }
    // Long enough for the playhead's tick to have run a few times.
    static void ticks() { QTest::qWait(4 * TransportControls::kPlayheadTickMs); }
};

TEST(WindowPlayhead, AClickOnTheOverviewShowsTheNewPlaceAtOnceAndKeepsIt)
{
    PlayheadWindow app;
    ASSERT_TRUE(app.connected());
    app.putLoop(3, 60.0);
    app.select(3);
    app.play(3);
    app.clock.advance(2000);
    ASSERT_EQ(app.time(), QStringLiteral("00:02"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return app.waveform()->state() == WaveformView::State::Ready; }));

    const QPoint half(app.waveform()->xOf(0.5), app.waveform()->height() / 2);
    QTest::mouseClick(app.waveform(), Qt::LeftButton, {}, half);
    // No event handled in between: the click itself put them there.
    EXPECT_EQ(app.time(), QStringLiteral("00:30"));
    EXPECT_NEAR(app.slider(), 0.5, 0.01);

    // The output has not moved yet: the tick keeps the seek's place, not the old position.
    app.ticks();
    EXPECT_EQ(app.time(), QStringLiteral("00:30"));
    EXPECT_NEAR(app.slider(), 0.5, 0.01);
    // Once it has, the two follow it between the once-a-second reports.
    app.clock.advance(100);
    app.clock.advance(1400);
    app.ticks();
    EXPECT_EQ(app.time(), QStringLiteral("00:31"));
    EXPECT_NEAR(app.slider(), 31.4 / 60.0, 0.01);
}

TEST(WindowPlayhead, TheSlidersOwnSeekShowsTheTimeAtOnce)
{
    PlayheadWindow app;
    ASSERT_TRUE(app.connected());
    app.putLoop(3, 60.0);
    app.play(3);
    app.clock.advance(1000);
    QSlider* slider = app.view()->slider();
    QTest::mouseClick(slider, Qt::LeftButton, {}, sliderPoint(slider, 0.75));
    EXPECT_EQ(app.time().left(4), QStringLiteral("00:4")) << app.time().toStdString();
    EXPECT_NEAR(app.slider(), 0.75, 0.03);
}

struct RestartCase {
    const char* name;
    double loopSeconds;
    // Brings the loop to where the slider must start again; the time advanced meanwhile.
    std::function<void(PlayheadWindow&)> restart;
    double expectedAtMost; // the slider's value right after the restart
};

class WindowRestart : public ::testing::TestWithParam<RestartCase> { };

TEST_P(WindowRestart, TheSliderStartsAgainAtOnce)
{
    const RestartCase& c = GetParam();
    PlayheadWindow app;
    ASSERT_TRUE(app.connected());
    app.putLoop(3, c.loopSeconds);
    app.select(3);
    app.play(3);
    app.clock.advance(2000);
    app.ticks();
    ASSERT_GT(app.slider(), 0.3);
    c.restart(app);
    EXPECT_LE(app.slider(), c.expectedAtMost) << "no tick or report in between";
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowRestart,
    ::testing::Values(RestartCase { "StopThenPlay", 5.0,
                          [](PlayheadWindow& app) {
                              QTest::mouseClick(app.view()->stopButton(), Qt::LeftButton);
                              EXPECT_EQ(app.time(), QStringLiteral("0.00"));
                              EXPECT_EQ(app.slider(), 0.0);
                              QTest::mouseClick(app.view()->pauseButton(), Qt::LeftButton);
                              ASSERT_TRUE(app.view()->transport()->loopPlayer());
                              EXPECT_EQ(app.time(), QStringLiteral("00:00"));
                          },
                          0.0 },
        RestartCase { "PlayAfterTheEnd", 3.0,
            [](PlayheadWindow& app) {
                app.clock.advance(1500); // past the end: the slider keeps its last place
                ASSERT_FALSE(app.view()->transport()->loopPlayer());
                EXPECT_GT(app.slider(), 0.6);
                QTest::mouseClick(app.view()->pauseButton(), Qt::LeftButton);
                ASSERT_TRUE(app.view()->transport()->loopPlayer());
                EXPECT_EQ(app.time(), QStringLiteral("00:00"));
            },
            0.0 },
        RestartCase { "RepeatWraps", 3.0,
            [](PlayheadWindow& app) {
                app.view()->transportControls()->repeatButton()->setChecked(true);
                app.clock.advance(900); // 2.9 s
                app.ticks();
                EXPECT_GT(app.slider(), 0.9);
                app.clock.advance(300); // 0.2 s into the next pass: no report comes before 1 s
                app.ticks();
                EXPECT_EQ(app.time(), QStringLiteral("00:00"));
            },
            0.1 }),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

} // namespace
