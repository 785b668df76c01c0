/*
 * Drives the playback controls without a window or a sound device. FieldsView stands in for the
 * buttons and sliders, ScriptedDialogs collects the alerts, and an AudioClock makes the outputs
 * and moves their time only when a test calls advance(). Progress travels from the notification
 * center through the fixture, which records it, to the transport, which updates the view. The
 * tests then compare the view, the player's state and the newest output, because the look of the
 * controls and the actual playback can differ.
 */
#include "audio/Transport.h"

#include "TestSupport.h"
#include "platform/NotificationCenter.h"
#include "platform/ScriptedDialogs.h"
#include "platform/sim/ClockedAudioOutput.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <map>

namespace {

const QString kCannotPlay = QStringLiteral("Cannot play the audio file. Please select the correct audio file.");

// The transport controls as plain fields.
struct FieldsView : TransportView {
    // Tag 100 goes with "Pause.png" while nothing plays and 101 with "Play.png" during playback.
    // The expect...Look helpers below check the two as a pair.
    int tag = 100;
    QString image = QStringLiteral("Pause.png");
    double slider = 0.0;
    double sliderMin = 0.0;
    // The range starts at 0 to 100 so that a test can see the transport change it to 0 to 1 when a
    // loop is loaded. After that the slider value is a fraction of the loop's length.
    double sliderMax = 100.0;
    QString label = QStringLiteral("00:00");
    double volume = 50.0;
    bool volumeOn = true;
    QString volumeImage = QStringLiteral("Volume.png");

    int pauseButtonTag() const override { return tag; }
    void setPauseButtonTag(int t) override { tag = t; }
    void setPauseButtonImage(const QString& name) override { image = name; }
    double sliderValue() const override { return slider; }
    void setSliderValue(double v) override { slider = v; }
    void setSliderRange(double lo, double hi) override
    {
        sliderMin = lo;
        sliderMax = hi;
    }
    void setLabelText(const QString& text) override { label = text; }
    double sliderVolumeValue() const override { return volume; }
    void setSliderVolumeValue(double v) override { volume = v; }
    bool volumeButtonOn() const override { return volumeOn; }
    void setVolumeButtonOn(bool on) override { volumeOn = on; }
    void setVolumeButtonImage(const QString& name) override { volumeImage = name; }
    // Kept as a list so that a test can count repeated failures as well as read their texts.
    QStringList failures;
    void playbackFailed(const QString& reason) override { failures.append(reason); }
};

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Bank 3 holds a 5.5 s loop, bank 5 a 3.2 s loop, bank 4 none. The volume's name has a
        // space, so the URL texts are percent-escaped as the bank scan makes them.
        for (const auto& [row, seconds] : { std::pair { 3, 5.5 }, std::pair { 5, 3.2 } }) {
            const QString folder = dir.filePath(QStringLiteral("BRUMO PLUS/BANK%1").arg(row));
            ASSERT_TRUE(QDir().mkpath(folder));
            const QString path = folder + QStringLiteral("/LOOPER.WAV");
            ASSERT_TRUE(testsupport::writePedalWav(path, seconds));
            // Stored as encoded URL text, not as a path, because that is the form in which the
            // transport receives it.
            loops[row] = QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded());
        }
        // Makes sure the space really was escaped; without it the tests would not cover the
        // decoding of such a URL.
        ASSERT_TRUE(loops[3].contains(QStringLiteral("BRUMO%20PLUS")));

        Transport::Banks banks;
        // The callbacks read the fixture's fields at the time of the call, so a test can change
        // the selection or empty the loops after the transport is built. A row without an entry
        // gives nullopt, which stands for a bank without a loop.
        banks.loopUrlForRow = [this](int row) -> std::optional<QString> {
            const auto it = loops.find(row);
            return it == loops.end() ? std::nullopt : std::optional<QString>(it->second);
        };
        banks.selectedRow = [this] { return selected; };
        banks.clickedRow = [this] { return clicked; };
        transport = std::make_unique<Transport>(view, banks, dialogs, center, clock.factory());
        // The report is recorded first and then handed to the transport. This connection is what
        // makes the slider, the label and the end of playback follow the clock in these tests.
        QObject::connect(&center, &NotificationCenter::audioPlayProgress, &center, [this](const QString& object) {
            reports.append(object);
            transport->audioPlayProgress(object);
        });
    }

    // Decodes the stored text back into a URL for comparison with an output's item. at() throws
    // for a row without a loop, so call it only for rows that have one.
    QUrl fileOf(int row) const { return QUrl(loops.at(row)); }
    // Loading another file makes a new output, and this then returns that one. A test that wants
    // to look at the old output must keep its pointer beforehand.
    ClockedAudioOutput* output() const { return clock.newest(); }
    // Sets only the clicked row. The selected row, which the play button uses, stays as it was,
    // and a test that presses play after a double click has to set it itself.
    void doubleClickRow(int row)
    {
        clicked = row;
        transport->doubleClick();
    }
    void pressPlayWithSelected(int row)
    {
        selected = row;
        transport->playAction();
    }
    void expectPlayingLook() const
    {
        EXPECT_EQ(view.tag, 101);
        EXPECT_EQ(view.image, "Play.png");
    }
    void expectNotPlayingLook() const
    {
        EXPECT_EQ(view.tag, 100);
        EXPECT_EQ(view.image, "Pause.png");
    }

    QTemporaryDir dir;
    std::map<int, QString> loops;
    int selected = -1;
    int clicked = -1;
    FieldsView view;
    ScriptedDialogs dialogs;
    NotificationCenter center;
    AudioClock clock;
    // Declared after the view, dialogs, center and clock it is built from, so it is destroyed
    // before them.
    std::unique_ptr<Transport> transport;
    QStringList reports;
};

TEST_F(TransportTest, DoubleClickResumesTheLoadedRowAndSwitchingRowsStartsAfresh)
{
    doubleClickRow(3);
    LoopPlayer* player = transport->loopPlayer();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->state(), LoopPlayer::Playing);
    EXPECT_EQ(output()->itemUrl(), fileOf(3));
    EXPECT_EQ(transport->musicNumber(), 3);
    EXPECT_EQ(view.sliderMin, 0.0);
    EXPECT_EQ(view.sliderMax, 1.0);
    expectPlayingLook();

    clock.advance(2000);
    // One report for each full second played. "NO" means that the loop has not ended; the report
    // at the end says "YES".
    EXPECT_EQ(reports, (QStringList { "NO", "NO" }));
    EXPECT_DOUBLE_EQ(view.slider, 0.363636); // 2 / 5.5 as printed with six decimals
    EXPECT_EQ(view.label, "00:02");

    selected = 3;
    transport->playAction(); // pause
    expectNotPlayingLook();
    EXPECT_EQ(player->state(), LoopPlayer::Paused);
    clock.advance(3000);
    // While paused the clock runs on, but no reports are added to the two from before.
    EXPECT_EQ(reports.size(), 2);

    const int made = clock.made();
    doubleClickRow(3);
    EXPECT_EQ(transport->loopPlayer(), player);
    EXPECT_EQ(clock.made(), made); // the same file goes on, not reloaded
    EXPECT_EQ(player->state(), LoopPlayer::Playing);
    expectPlayingLook();
    clock.advance(1000);
    // 2 s before the pause and 1 s after it. The 3 s that passed during the pause do not count.
    EXPECT_DOUBLE_EQ(output()->position(), 3.0);
    EXPECT_EQ(view.label, "00:03");

    // Taken before the switch, since output() returns the new row's output afterwards.
    ClockedAudioOutput* row3 = output();
    doubleClickRow(5);
    EXPECT_EQ(transport->loopPlayer(), player);
    EXPECT_EQ(transport->musicNumber(), 5);
    EXPECT_EQ(clock.made(), made + 1);
    // The old output must have let go of its file, or two loops could be loaded at once.
    EXPECT_FALSE(row3->hasItem());
    EXPECT_EQ(output()->itemUrl(), fileOf(5));
    EXPECT_EQ(output()->position(), 0.0);
    EXPECT_EQ(player->state(), LoopPlayer::Playing);
    expectPlayingLook();
    EXPECT_TRUE(dialogs.alerts.isEmpty());
}

TEST_F(TransportTest, NothingToPlayShowsTheMessageAndKeepsTheNotPlayingLook)
{
    struct Case {
        const char* name;
        int selectedRow;
    };
    for (const Case& c :
        { Case { "no row selected", -1 }, Case { "bank without a loop", 4 }, Case { "row past the end", 11 } }) {
        SCOPED_TRACE(c.name);
        // The cases share one transport, so the alerts are cleared to count only those of this
        // press.
        dialogs.alerts.clear();
        pressPlayWithSelected(c.selectedRow);
        expectNotPlayingLook();
        // The refusal comes before a player is made, for a missing selection as well as for a row
        // that has no loop.
        EXPECT_EQ(transport->loopPlayer(), nullptr);
        ASSERT_EQ(dialogs.alerts.size(), 1);
        EXPECT_EQ(dialogs.alerts[0].messageText, "");
        EXPECT_EQ(dialogs.alerts[0].informativeText, kCannotPlay);
    }
}

TEST_F(TransportTest, DoubleClickOnABankWithoutLoopLeavesThePlayingLoopAlone)
{
    doubleClickRow(3);
    clock.advance(1000);
    doubleClickRow(4);
    // The alert appears, but the loop that is already playing keeps its player and its row number.
    EXPECT_EQ(dialogs.texts(), QStringList { kCannotPlay });
    EXPECT_EQ(view.image, "Pause.png");
    EXPECT_EQ(view.tag, 101); // only the image changes
    EXPECT_EQ(transport->loopPlayer()->state(), LoopPlayer::Playing);
    EXPECT_EQ(transport->musicNumber(), 3);

    doubleClickRow(-1); // below the last row: nothing at all
    // The count is still 1 from the click on bank 4, so the click below the rows added no alert.
    EXPECT_EQ(dialogs.alerts.size(), 1);
    EXPECT_EQ(transport->loopPlayer()->state(), LoopPlayer::Playing);
}

TEST_F(TransportTest, EndOfTheLoopEndsThePlayingLookAndTheNextPressMakesANewPlayer)
{
    pressPlayWithSelected(5);
    expectPlayingLook();
    ASSERT_NE(transport->loopPlayer(), nullptr);

    clock.advance(3000);
    EXPECT_EQ(reports, (QStringList { "NO", "NO", "NO" }));
    // Loop 5 lasts 3.2 s, so the third report leaves the slider at 3 / 3.2 = 0.9375.
    EXPECT_DOUBLE_EQ(view.slider, 0.9375); // 3 / 3.2
    EXPECT_EQ(view.label, "00:03");

    // This second crosses the end at 3.2 s, which brings the final report instead of a fourth
    // "NO".
    clock.advance(1000);
    EXPECT_EQ(reports.last(), "YES");
    expectNotPlayingLook();
    EXPECT_EQ(transport->loopPlayer(), nullptr);
    // The end of the loop does not reset the slider or the label; they keep the values of the last
    // progress report.
    EXPECT_DOUBLE_EQ(view.slider, 0.9375);
    EXPECT_EQ(view.label, "00:03");

    const int made = clock.made();
    transport->playAction(); // row 5 still selected
    ASSERT_NE(transport->loopPlayer(), nullptr);
    EXPECT_EQ(transport->loopPlayer()->state(), LoopPlayer::Playing);
    // The old player is gone, so the press loads the file again in a new output and starts from 0.
    EXPECT_EQ(clock.made(), made + 1);
    EXPECT_EQ(output()->position(), 0.0);
    expectPlayingLook();
}

TEST_F(TransportTest, DraggingTheSliderWhilePausedResumesWithTheNotPlayingLook)
{
    pressPlayWithSelected(3);
    clock.advance(2000);
    transport->playAction(); // pause
    expectNotPlayingLook();

    // Half of the 5.5 s loop is 2.75 s, the position expected after the seek.
    view.slider = 0.5;
    transport->soundPlayerSliderChangeAction();
    clock.advance(0); // the seek completes
    LoopPlayer* player = transport->loopPlayer();
    EXPECT_EQ(player->state(), LoopPlayer::Playing);
    EXPECT_DOUBLE_EQ(output()->position(), 2.75);
    // The seek starts the sound again but leaves the buttons alone, so the look and the player's
    // state differ here on purpose.
    expectNotPlayingLook();

    const int made = clock.made();
    // In this state a press must not pause the playing loop. It brings the look back in line and
    // leaves the output and its position alone.
    transport->playAction(); // the loaded row is still selected: only the look changes
    expectPlayingLook();
    EXPECT_EQ(player->state(), LoopPlayer::Playing);
    EXPECT_EQ(clock.made(), made);
    EXPECT_DOUBLE_EQ(output()->position(), 2.75);
}

TEST_F(TransportTest, SliderBeforeTheFirstReportSeeksToTheStart)
{
    pressPlayWithSelected(3);
    // The first report comes after a full second. Until then 0.8 cannot be turned into 4.4 s, and
    // the seek goes to 0 instead.
    clock.advance(600); // no report yet, so the length is not known to the player
    view.slider = 0.8;
    transport->soundPlayerSliderChangeAction();
    clock.advance(0);
    EXPECT_EQ(output()->position(), 0.0);
    EXPECT_EQ(transport->loopPlayer()->state(), LoopPlayer::Playing);

    transport->playStop();
    transport->soundPlayerSliderChangeAction(); // no player: nothing happens
    EXPECT_EQ(transport->loopPlayer(), nullptr);
}

// Muting mutes the stream and keeps its volume, as the sound settings' mute does; the slider
// shows 0 meanwhile and the level comes back with the sound.
TEST_F(TransportTest, MuteRemembersTheVolumeAndUnmuteRestoresIt)
{
    pressPlayWithSelected(3);
    view.volume = 70.0;
    transport->soundVolumeSliderChangeAction();
    EXPECT_FLOAT_EQ(output()->volume(), 70.0f);

    // The transport reads the button's state after the click, so the test flips the field before
    // calling the action, as the real button would.
    view.volumeOn = false; // the button has toggled itself
    transport->volumeButtonChangeAction();
    EXPECT_EQ(view.volume, 0.0);
    EXPECT_TRUE(output()->muted());
    EXPECT_FLOAT_EQ(output()->volume(), 70.0f);
    EXPECT_EQ(view.volumeImage, "mute.png");
    // musicVolume() holds the level to bring back while the sound is muted and is 0 otherwise, as
    // the check after unmuting shows.
    EXPECT_EQ(transport->musicVolume(), 70.0);

    view.volumeOn = true;
    transport->volumeButtonChangeAction();
    EXPECT_EQ(view.volume, 70.0);
    EXPECT_FALSE(output()->muted());
    EXPECT_FLOAT_EQ(output()->volume(), 70.0f);
    EXPECT_EQ(view.volumeImage, "Volume.png");
    EXPECT_EQ(transport->musicVolume(), 0.0);

    // The slider at 0 turns the button off without remembering anything; the button then
    // brings back 0.
    view.volume = 0.0;
    transport->soundVolumeSliderChangeAction();
    // Dragging to 0 looks like muting, but nothing is kept to bring back. Pressing the button
    // afterwards therefore leaves the volume at 0 and the stream unmuted.
    EXPECT_FALSE(view.volumeOn);
    EXPECT_EQ(view.volumeImage, "mute.png");
    EXPECT_EQ(transport->musicVolume(), 0.0);
    view.volumeOn = true;
    transport->volumeButtonChangeAction();
    EXPECT_EQ(view.volume, 0.0);
    EXPECT_FLOAT_EQ(output()->volume(), 0.0f);
    EXPECT_FALSE(output()->muted());
    EXPECT_EQ(view.volumeImage, "Volume.png");

    // Moving the slider while muted is heard at once.
    view.volume = 40.0;
    transport->soundVolumeSliderChangeAction();
    view.volumeOn = false;
    transport->volumeButtonChangeAction();
    view.volume = 60.0;
    transport->soundVolumeSliderChangeAction();
    // The new level of 60 ends the mute and replaces the remembered 40.
    EXPECT_TRUE(view.volumeOn);
    EXPECT_FALSE(output()->muted());
    EXPECT_FLOAT_EQ(output()->volume(), 60.0f);
}

// The slider is the stream's volume: every loop starts at what it shows, muted or not.
TEST_F(TransportTest, EveryNewLoopStartsAtTheSlidersLevelAndMute)
{
    view.volume = 80.0;
    // Without a player there is no stream to change, but the level has to be in effect when the
    // first loop starts.
    transport->soundVolumeSliderChangeAction(); // no player yet
    EXPECT_TRUE(view.volumeOn);

    doubleClickRow(3);
    EXPECT_FLOAT_EQ(output()->volume(), 80.0f);
    EXPECT_FALSE(output()->muted());

    view.volumeOn = false;
    transport->volumeButtonChangeAction();
    doubleClickRow(5);
    // The slider shows 0 because of the mute, yet the new output must get the real level of 80
    // together with the mute flag. Taking the slider's 0 would lose the level.
    EXPECT_FLOAT_EQ(output()->volume(), 80.0f);
    EXPECT_TRUE(output()->muted());
    EXPECT_EQ(view.volume, 0.0);

    transport->playStop();
    pressPlayWithSelected(3); // a new player
    EXPECT_FLOAT_EQ(output()->volume(), 80.0f);
    // Stopping drops the player, so the level and the mute have to be kept outside it to reach the
    // next one.
    EXPECT_TRUE(output()->muted());
}

// What the sound settings do to the playing stream, the controls show, and the level and mute
// to remember are told each time.
struct MixerCase {
    const char* name;
    bool mutedBefore; // by the window's mute button, at 70
    // The volume and muted fields are what the stream reports; slider, buttonOn and image are what
    // the controls must then show.
    double volume;
    bool muted;
    double slider;
    bool buttonOn;
    const char* image;
    // The level held back while muted, and 0 when the sound is on.
    double remembered; // musicVolume
};

class TransportMixerTest : public TransportTest, public ::testing::WithParamInterface<MixerCase> { };

TEST_P(TransportMixerTest, ControlsFollowTheSoundSettings)
{
    const MixerCase& c = GetParam();
    QList<std::pair<double, bool>> told;
    // Collects every level and mute pair the transport hands out to be remembered.
    transport->setVolumeListener([&](double level, bool muted) { told.append({ level, muted }); });
    pressPlayWithSelected(3);
    view.volume = 70.0;
    transport->soundVolumeSliderChangeAction();
    if (c.mutedBefore) {
        view.volumeOn = false;
        transport->volumeButtonChangeAction();
    }
    // Setting the volume and the mute above may have told the listener already. Clearing here lets
    // the last check require exactly one call for the mixer change.
    told.clear();

    // Emitting the output's signal by hand plays the part of the system's sound settings.
    emit output()->mixerChanged(static_cast<float>(c.volume), c.muted);
    EXPECT_EQ(view.volume, c.slider);
    EXPECT_EQ(view.volumeOn, c.buttonOn);
    EXPECT_EQ(view.volumeImage, c.image);
    EXPECT_EQ(transport->musicVolume(), c.remembered);
    // The listener gets the stream's true level even when the slider shows 0, for example 70 with
    // muted set.
    EXPECT_EQ(told, (QList<std::pair<double, bool>> { { c.volume, c.muted } }));

    // The next loop plays as the controls now show.
    doubleClickRow(5);
    EXPECT_FLOAT_EQ(output()->volume(), static_cast<float>(c.volume));
    EXPECT_EQ(output()->muted(), c.muted);
}

// "VolumeToZero" and "Muted" give the same look but differ in substance: the first remembers 0 and
// the next loop starts unmuted at 0, the second remembers 70 and the next loop starts muted at 70.
INSTANTIATE_TEST_SUITE_P(Mixer, TransportMixerTest,
    ::testing::Values(MixerCase { "VolumeUp", false, 85.0, false, 85.0, true, "Volume.png", 0.0 },
        MixerCase { "VolumeToZero", false, 0.0, false, 0.0, false, "mute.png", 0.0 },
        MixerCase { "Muted", false, 70.0, true, 0.0, false, "mute.png", 70.0 },
        MixerCase { "VolumeChangedWhileMuted", true, 30.0, true, 0.0, false, "mute.png", 30.0 },
        MixerCase { "Unmuted", true, 70.0, false, 70.0, true, "Volume.png", 0.0 }),
    [](const ::testing::TestParamInfo<MixerCase>& info) { return std::string(info.param.name); });

TEST_F(TransportTest, RestoredVolumeIsShownAndPlayed)
{
    // Restored before any player exists, and muted: the slider shows 0 while 35 is held back for
    // the unmute below.
    transport->restoreVolume(35.0, true);
    EXPECT_EQ(view.volume, 0.0);
    EXPECT_FALSE(view.volumeOn);
    EXPECT_EQ(view.volumeImage, "mute.png");
    view.volumeOn = true;
    transport->volumeButtonChangeAction();
    EXPECT_EQ(view.volume, 35.0);

    // Restoring the same level without the mute must carry over to the first loop that is opened.
    transport->restoreVolume(35.0, false);
    doubleClickRow(3);
    EXPECT_FLOAT_EQ(output()->volume(), 35.0f);
    EXPECT_FALSE(output()->muted());
}

TEST_F(TransportTest, StopShowsZeroAndDropsThePlayer)
{
    doubleClickRow(3);
    clock.advance(2000);
    ClockedAudioOutput* out = output();
    // Adding music to the list stops playback in the same way as the stop action: the player goes
    // and its output is emptied.
    transport->addMusicToListAction();
    expectNotPlayingLook();
    EXPECT_EQ(transport->loopPlayer(), nullptr);
    // Stopping writes "0.00", which differs from the "00:00" that convertStringWithTime gives for
    // zero.
    EXPECT_EQ(view.label, "0.00");
    EXPECT_EQ(view.slider, 0.0);
    EXPECT_FALSE(out->hasItem());
    clock.advance(5000);
    // Still the two reports from the first 2 s: once stopped, the dropped player sends no more,
    // however long the clock runs.
    EXPECT_EQ(reports.size(), 2);
}

TEST_F(TransportTest, PedalGoingAwayEndsPlaybackAndTheTransportStaysUsable)
{
    doubleClickRow(3);
    clock.advance(1000);
    // Kept so that the test can check, after the player is gone, that the output released the file
    // on the volume that went away.
    ClockedAudioOutput* out = output();
    transport->deviceVolumeGone();
    expectNotPlayingLook();
    EXPECT_EQ(transport->loopPlayer(), nullptr);
    EXPECT_FALSE(out->hasItem());

    // The banks are gone with the volume.
    loops.clear();
    // No row is selected and no bank has a loop any more, so the press ends in the usual message
    // and the transport goes on working.
    transport->playAction();
    expectNotPlayingLook();
    EXPECT_EQ(dialogs.texts(), QStringList { kCannotPlay });
    transport->deviceVolumeGone(); // nothing playing: harmless
    expectNotPlayingLook();
}

TEST_F(TransportTest, ALoopThatCannotPlayShowsTheNotPlayingLookAndPlayTriesAgain)
{
    // Bank 6 looks like a loop to the table, but its file is no audio.
    const QString broken = dir.filePath(QStringLiteral("BRUMO PLUS/BANK6/LOOPER.WAV"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(broken).path()));
    ASSERT_TRUE(testsupport::writeAll(broken, QByteArray(4000, 'x')));
    loops[6] = QString::fromUtf8(QUrl::fromLocalFile(broken).toEncoded());

    doubleClickRow(6);
    // The failure is not there when doubleClick() returns, so the test waits for the view to be
    // told.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !view.failures.isEmpty(); }));
    expectNotPlayingLook();
    ASSERT_EQ(view.failures.size(), 1);
    EXPECT_TRUE(view.failures[0].contains(QStringLiteral("cannot be played"))) << view.failures[0].toStdString();
    ASSERT_NE(transport->loopPlayer(), nullptr);
    // Unlike at the end of a loop, the player stays, paused, so that another press can try the
    // same file again.
    EXPECT_EQ(transport->loopPlayer()->state(), LoopPlayer::Paused);

    // Play asks the same output again; it fails again and says so again.
    pressPlayWithSelected(6);
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.failures.size() == 2; }));
    expectNotPlayingLook();
    // A file that cannot be decoded is reported through the view's playbackFailed, not with the
    // alert used when there is no loop to play.
    EXPECT_TRUE(dialogs.texts().isEmpty());

    // A good bank still plays.
    doubleClickRow(3);
    expectPlayingLook();
    EXPECT_EQ(transport->loopPlayer()->state(), LoopPlayer::Playing);
    // The count stays at 2, so switching to the good bank added no failure.
    EXPECT_EQ(view.failures.size(), 2);
}

// Fractions of a second are cut off, not rounded, so 59.99 stays "00:59". Minutes run past 59
// because there is no hours field: 3725.9 s is 62 x 60 + 5, shown as "62:05". Lengths that are not
// finite numbers give "00:00".
TEST(TransportConvert, MinutesAndSecondsForTheLabel)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<float, const char*>> cases = {
        { 75.5f, "01:15" },
        { 9.9f, "00:09" },
        { 600.0f, "10:00" },
        { nan, "00:00" },
        { 0.0f, "00:00" },
        { 59.99f, "00:59" },
        { 3725.9f, "62:05" },
        { inf, "00:00" },
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(Transport::convertStringWithTime(seconds), QString::fromLatin1(text)) << seconds;
}

} // namespace
