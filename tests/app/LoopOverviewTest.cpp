/*
 * Drives the whole demo window with mouse and key events and checks the loop overview and the
 * Repeat toggle against what the transport really plays. Selecting a bank row makes the waveform
 * settle in a ready or an empty state, and clicks or drags on it become seeks whose result is read
 * from the loop player. Playback runs on the demo's own clock, so a test advances it by hand and
 * can expect exact positions. Peaks are worked out in the background behind a cache, so the tests
 * wait for it to settle before they compare its computation count.
 */
#include "DemoWindow.h"
#include "app/DeviceViewCompanions.h"
#include "app/TransportControls.h"
#include "app/WaveformPanel.h"
#include "audio/LoopPlayer.h"
#include "audio/WaveformPeaks.h"
#include "device/BankTableModel.h"
#include "transfer/TrackTransfer.h"
#include "ui/NewBGColorButton.h"
#include "ui/WaveformView.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <sndfile.h>

// The overview under the bank table and the Repeat toggle, in the window as the application
// builds it, against the demo pedal (bank 0: a 4 s loop, bank 3: no loop).
namespace {

struct LoopOverview : DemoWindow {
    WaveformPanel* panel() const { return view()->companions()->waveform(); }
    WaveformView* waveform() const { return panel()->waveform(); }
    void select(int row) { QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cell(row, 2)); }
    // Polls because the state changes some time after the selection; a single read straight after
    // select() could still see the previous bank's state.
    bool shows(WaveformView::State state)
    {
        return testsupport::waitUntil([&] { return waveform()->state() == state; });
    }
    // Goes through the view's own xOf(), so a click lands on the pixel the view itself gives that
    // fraction; mid-height keeps it inside the widget.
    QPoint at(double fraction) const { return { waveform()->xOf(fraction), waveform()->height() / 2 }; }
};

TEST(LoopOverviewTest, TheSelectedLoopIsShownUnderTheTableAndAClickPlaysFromThere)
{
    LoopOverview app;
    ASSERT_TRUE(app.connected());
    ASSERT_TRUE(app.panel());
    EXPECT_TRUE(app.waveform()->isVisible());
    // Under the table, as wide as it.
    EXPECT_GT(app.waveform()->mapTo(app.view(), QPoint()).y(), app.table()->mapTo(app.view(), QPoint()).y());

    app.select(0);
    ASSERT_TRUE(app.shows(WaveformView::State::Ready)) << app.waveform()->text().toStdString();
    ASSERT_TRUE(app.waveform()->summary());
    // 4 s at 44100 frames a second, so 176400 frames.
    EXPECT_EQ(app.waveform()->summary()->frames, 4 * 44100);
    EXPECT_FALSE(app.waveform()->playhead()); // nothing plays yet

    // A click three quarters of the way in starts the loop there, with the transport's seek.
    QTest::mouseClick(app.waveform(), Qt::LeftButton, {}, app.at(0.75));
    Transport* transport = app.view()->transport();
    ASSERT_TRUE(transport->loopPlayer());
    EXPECT_EQ(transport->musicNumber(), 0);
    app.clock.advance(0); // the seek lands
    AudioOutput* out = transport->loopPlayer()->player();
    ASSERT_TRUE(out);
    // 0.75 of 4 s is 3.0 s. A click can only hit a whole pixel, and one pixel stands for 4.0 /
    // width seconds, which is the tolerance.
    EXPECT_NEAR(out->position(), 3.0, 4.0 / app.waveform()->width());
    EXPECT_EQ(transport->loopPlayer()->state(), LoopPlayer::Playing);

    // The playhead follows what plays.
    app.clock.advance(500);
    // Brings the playhead up to the advanced clock now, without waiting for the panel to refresh
    // by itself.
    app.panel()->sync();
    ASSERT_TRUE(app.waveform()->playhead());
    EXPECT_NEAR(*app.waveform()->playhead(), out->position() / 4.0, 1e-9);
    // Half a second after the click at 3.0 s the loop is at about 3.5 s. The comparison is made in
    // pixels because the click itself was rounded to one.
    EXPECT_EQ(app.waveform()->xOf(*app.waveform()->playhead()), app.waveform()->xOf(3.5 / 4.0));

    // A drag seeks where it is let go, back near the start, and the loop keeps playing.
    const QPoint from = app.at(0.6);
    QTest::mousePress(app.waveform(), Qt::LeftButton, {}, from);
    // Built by hand to state that the left button is held during the move: the fourth argument is
    // the button that caused the event, none here, and the fifth the buttons that are down.
    // sendEvent() delivers it before returning, so the move is handled ahead of the release.
    QMouseEvent move(QEvent::MouseMove, QPointF(app.at(0.25)), app.waveform()->mapToGlobal(QPointF(app.at(0.25))),
        Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(app.waveform(), &move);
    QTest::mouseRelease(app.waveform(), Qt::LeftButton, {}, app.at(0.25));
    app.clock.advance(0);
    // 0.25 of 4 s is 1.0 s. The player is fetched again so the check does not depend on the seek
    // having kept the earlier output object.
    EXPECT_NEAR(transport->loopPlayer()->player()->position(), 1.0, 4.0 / app.waveform()->width());
    EXPECT_EQ(transport->loopPlayer()->state(), LoopPlayer::Playing);
}

TEST(LoopOverviewTest, ABankWithoutALoopShowsAnEmptyStateAndAClickDoesNothing)
{
    LoopOverview app;
    ASSERT_TRUE(app.connected());
    app.select(3);
    ASSERT_TRUE(app.shows(WaveformView::State::Empty));
    EXPECT_EQ(app.waveform()->text(), QStringLiteral("BANK3 holds no loop."));
    QTest::mouseClick(app.waveform(), Qt::LeftButton, {}, app.at(0.5));
    EXPECT_FALSE(app.view()->transport()->loopPlayer());

    // Back to a bank with a loop, then a rescan: the overview is taken from the cache.
    app.select(0);
    ASSERT_TRUE(app.shows(WaveformView::State::Ready));
    // Idle first, then the event loop, so that work still under way is finished and its posted
    // events are handled before the count is taken as the baseline.
    app.panel()->cache().waitForIdle();
    QCoreApplication::processEvents();
    const int computed = app.panel()->cache().computations();
    emit app.center.getModleNotification();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !app.panel()->cache().busy(); }));
    EXPECT_EQ(app.panel()->cache().computations(), computed);
    EXPECT_EQ(app.waveform()->state(), WaveformView::State::Ready);
}

TEST(LoopOverviewTest, AnImportedLoopIsDrawnFromWhatTheImportWroteWithoutReadingItAgain)
{
    LoopOverview app;
    ASSERT_TRUE(app.connected());
    const QString source = app.dir.filePath(QStringLiteral("New Loop.wav"));
    ASSERT_TRUE(testsupport::writeSound(
        source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, testsupport::sine(250.0, 0.5, 48000, 3.0, 2)));
    app.select(3);
    ASSERT_TRUE(app.shows(WaveformView::State::Empty));
    app.panel()->cache().waitForIdle();
    QCoreApplication::processEvents();
    const int computed = app.panel()->cache().computations();

    // The answer has to be queued before the click, since the scripted dialogs take it when the
    // import asks for a file.
    app.dialogs.panelAnswers.push_back({ true, source });
    QTest::mouseClick(app.view()->importButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !app.view()->transfer()->isBusy(); }, 15000));
    ASSERT_TRUE(app.dialogs.alerts.isEmpty()) << app.dialogs.texts().join(u'|').toStdString();
    ASSERT_TRUE(app.shows(WaveformView::State::Ready)) << app.waveform()->text().toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !app.panel()->cache().busy(); }));
    EXPECT_EQ(app.panel()->cache().computations(), computed) << "the new loop's samples were read again";

    // And what is drawn is what the file gives.
    const BrumoModel& bank = app.view()->bankModel()->modelNumberArray()[3];
    // Reads the bank's file directly, apart from the cache, and only after the computation count
    // has been checked.
    const WaveformPeaks::Result read = WaveformPeaks::compute(bank.loopPath());
    ASSERT_TRUE(read.summary) << read.error.toStdString();
    const auto shown = app.waveform()->summary();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->frames, read.summary->frames);
    // Must stop the test on a mismatch: the loop below indexes both bucket lists with the same b.
    ASSERT_EQ(shown->buckets.size(), read.summary->buckets.size());
    for (size_t b = 0; b < shown->buckets.size(); ++b) {
        ASSERT_EQ(shown->buckets[b].min, read.summary->buckets[b].min) << "bucket " << b;
        ASSERT_EQ(shown->buckets[b].max, read.summary->buckets[b].max) << "bucket " << b;
    }
}

TEST(LoopOverviewTest, RepeatPlaysTheLoopAgainUntilItIsTurnedOff)
{
    LoopOverview app;
    ASSERT_TRUE(app.connected());
    QPushButton* repeat = app.view()->transportControls()->repeatButton();
    ASSERT_TRUE(repeat);
    EXPECT_TRUE(repeat->isVisible());
    EXPECT_FALSE(repeat->isChecked());

    // The key press goes to the focus widget, so something in this window must hold the focus
    // first.
    app.table()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_R, Qt::ControlModifier);
    // A shortcut clicks the button as the mouse would, with its short press.
    ASSERT_TRUE(testsupport::waitUntil([&] { return repeat->isChecked(); }, 2000));
    EXPECT_TRUE(app.view()->transport()->repeat());

    QTest::mouseDClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(4, 1)); // the 2 s loop
    ASSERT_TRUE(app.view()->transport()->loopPlayer());
    // 5 s through a 2 s loop passes the seams at 2 s and 4 s and ends 1.0 s into the third pass,
    // the position expected below.
    app.clock.advance(5000); // two seams
    EXPECT_EQ(app.view()->pauseButtonTag(), 101);
    ASSERT_TRUE(app.view()->transport()->loopPlayer());
    EXPECT_NEAR(app.view()->transport()->loopPlayer()->player()->position(), 1.0, 1e-9);

    QTest::mouseClick(repeat, Qt::LeftButton);
    EXPECT_FALSE(app.view()->transport()->repeat());
    // Only 1 s of the pass is left, so 1.5 s runs over its end. With Repeat off the player is then
    // gone and the tag falls from 101 back to 100.
    app.clock.advance(1500);
    EXPECT_EQ(app.view()->pauseButtonTag(), 100); // this pass was the last
    EXPECT_FALSE(app.view()->transport()->loopPlayer());
}

} // namespace
