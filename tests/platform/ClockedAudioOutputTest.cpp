/*
 * Checks an audio output whose time comes from a clock the test moves by hand, so playback and
 * seeks can be asserted without waiting. The fixture writes a 2.5 second WAV for each test and
 * owns the clock. Two tests step that clock themselves; the last lets it run in real time.
 */
#include "platform/sim/ClockedAudioOutput.h"

#include "TestSupport.h"

#include <QTemporaryDir>
#include <QUrl>
#include <cmath>
#include <gtest/gtest.h>

namespace {

class ClockedAudioOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion here is fatal, so the test body is skipped rather than run without
        // its WAV.
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(testsupport::writePedalWav(dir.filePath("loop.wav"), 2.5));
        url = QUrl::fromLocalFile(dir.filePath("loop.wav"));
    }
    QTemporaryDir dir;
    QUrl url;
    // Outputs are locals of the test bodies, so they are destroyed before the clock they were
    // given.
    AudioClock clock;
};

TEST_F(ClockedAudioOutputTest, ReportsEachWholeSecondOnceAndEndsAtTheFileLength)
{
    ClockedAudioOutput out(&clock);
    QList<double> reports;
    QList<double> rates;
    int ends = 0;
    QObject::connect(&out, &AudioOutput::periodicPosition, [&](double s) { reports.append(s); });
    QObject::connect(&out, &AudioOutput::rateChanged, [&](double r) { rates.append(r); });
    QObject::connect(&out, &AudioOutput::endOfItem, [&] { ++ends; });

    out.load(url);
    EXPECT_DOUBLE_EQ(out.duration(), 2.5); // read from the file itself
    out.play();
    clock.advance(10000); // one long step still passes every second in order
    EXPECT_EQ(reports, (QList<double> { 1.0, 2.0 }));
    // Play raises the rate to 1.0 and reaching the end drops it to 0.0, with no pause call.
    EXPECT_EQ(rates, (QList<double> { 1.0, 0.0 }));
    EXPECT_EQ(ends, 1);
    EXPECT_DOUBLE_EQ(out.position(), 2.5);
}

TEST_F(ClockedAudioOutputTest, LaterSeekSupersedesAnEarlierOne)
{
    ClockedAudioOutput out(&clock);
    out.load(url);
    QList<std::pair<int, bool>> done;
    out.seek(0.5, [&](bool finished) { done.append({ 1, finished }); });
    out.seek(9.0, [&](bool finished) { done.append({ 2, finished }); });
    EXPECT_TRUE(done.isEmpty()); // never from inside seek()
    // A zero step moves no time but delivers both pending results, the superseded seek first with
    // false.
    clock.advance(0);
    EXPECT_EQ(done, (QList<std::pair<int, bool>> { { 1, false }, { 2, true } }));
    EXPECT_DOUBLE_EQ(out.position(), 2.5); // limited to the item

    out.seek(1.0, [&](bool finished) { done.append({ 3, finished }); });
    // Unloading settles the pending seek as unfinished at once, with no clock step.
    out.unload();
    EXPECT_EQ(done.last(), (std::pair<int, bool> { 3, false }));
}

TEST_F(ClockedAudioOutputTest, FollowsTheWallClockWithoutASoundDevice)
{
    ASSERT_TRUE(testsupport::writePedalWav(dir.filePath("short.wav"), 0.3));
    auto made = clock.factory();
    std::unique_ptr<AudioOutput> out = made();
    bool ended = false;
    QObject::connect(out.get(), &AudioOutput::endOfItem, [&] { ended = true; });
    out->load(QUrl::fromLocalFile(dir.filePath("short.wav")));
    // From here nothing calls advance(); the 0.3 second file keeps the real wait short.
    clock.followWallClock(10);
    out->play();
    EXPECT_TRUE(testsupport::waitUntil([&] { return ended; }, 5000));
    EXPECT_DOUBLE_EQ(out->position(), 0.3);
}

} // namespace
