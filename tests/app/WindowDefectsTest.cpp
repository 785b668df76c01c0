// Faults found by trying the window as a user would, each driven through the real view with
// mouse and key events against the simulated pedal.
#include "../platform/FakeUDisks2.h"
#include "DemoWindow.h"
#include "app/DiskWatchNotice.h"
#include "formats/TrackRecord.h"
#include "platform/linux/UDisks2Watcher.h"
#include "ui/MyCustomSlider.h"
#include "ui/NewBGColorButton.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <sndfile.h>

namespace {

using fakeudisks::FakeUDisks2;
using fakeudisks::PrivateBus;

double playingSeconds(DemoWindow& app)
{
    ClockedAudioOutput* out = app.clock.newest();
    return out ? out->position() : -1.0;
}

TEST(WindowSeek, DragHoldsAgainstPositionReportsAndSeeksOnRelease)
{
    DemoWindow app;
    ASSERT_TRUE(app.connected());
    app.putLoop(3, 60.0);
    QTest::mouseDClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(3, 1));
    ASSERT_TRUE(app.view()->transport()->loopPlayer());
    app.clock.advance(2000);
    ASSERT_EQ(app.view()->label()->text(), QStringLiteral("00:02"));

    QSlider* slider = app.view()->slider();
    const QPoint handle = sliderPoint(slider, app.view()->sliderValue());
    QTest::mousePress(slider, Qt::LeftButton, {}, handle);
    QTest::mouseMove(slider, sliderPoint(slider, 0.75));
    const int dragged = slider->value();
    EXPECT_NEAR(app.view()->sliderValue(), 0.75, 0.03);

    // Position reports while the button is held leave the slider where the user holds it.
    app.clock.advance(2000);
    EXPECT_EQ(slider->value(), dragged);

    QTest::mouseRelease(slider, Qt::LeftButton, {}, sliderPoint(slider, 0.75));
    app.clock.advance(1000); // the seek completes, playback goes on from there
    EXPECT_NEAR(playingSeconds(app), 46.0, 1.5);
    EXPECT_EQ(app.view()->label()->text().left(3), QStringLiteral("00:"));
    EXPECT_GE(app.view()->label()->text().mid(3).toInt(), 44);
}

TEST(WindowSeek, ClickOnTheTrackJumpsThere)
{
    DemoWindow app;
    ASSERT_TRUE(app.connected());
    app.putLoop(3, 60.0);
    QTest::mouseDClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(3, 1));
    app.clock.advance(1000);

    QSlider* slider = app.view()->slider();
    QTest::mouseClick(slider, Qt::LeftButton, {}, sliderPoint(slider, 0.5));
    app.clock.advance(1000);
    EXPECT_NEAR(playingSeconds(app), 31.0, 1.5);
    EXPECT_NEAR(app.view()->sliderValue(), 31.0 / 60.0, 0.03);
}

TEST(WindowSeek, ClickOnTheVolumeTrackSetsTheVolumeThere)
{
    DemoWindow app;
    ASSERT_TRUE(app.connected());
    QSlider* volume = app.view()->sliderVolume();
    QTest::mouseClick(volume, Qt::LeftButton, {}, sliderPoint(volume, 0.2));
    EXPECT_NEAR(volume->value(), 20, 3);
    QTest::mouseClick(volume, Qt::LeftButton, {}, sliderPoint(volume, 0.9));
    EXPECT_NEAR(volume->value(), 90, 3);
}

// Every import ends with a rescan; so does a connection, and the refresh key.
TEST(WindowRescan, KeepsTheSelectedRowShownAndUsedByTheTransport)
{
    DemoWindow app;
    ASSERT_TRUE(app.connected());
    QTest::mouseClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(4, 2));
    ASSERT_EQ(app.selectedRow(), 4);

    // Play, pause, rescan: the band is still on row 4 and Play resumes the paused loop.
    QTest::mouseClick(app.view()->pauseButton(), Qt::LeftButton);
    ASSERT_TRUE(app.view()->transport()->loopPlayer());
    app.clock.advance(1000);
    QTest::mouseClick(app.view()->pauseButton(), Qt::LeftButton);
    const int playersMade = app.clock.made();
    emit app.center.getModleNotification();
    EXPECT_EQ(app.selectedRow(), 4);
    EXPECT_EQ(app.table()->currentIndex().row(), 4);

    QTest::mouseClick(app.view()->pauseButton(), Qt::LeftButton);
    EXPECT_TRUE(app.dialogs.alerts.isEmpty()) << app.dialogs.texts().join(u'|').toStdString();
    EXPECT_EQ(app.view()->pauseButtonTag(), 101);
    EXPECT_EQ(app.clock.made(), playersMade) << "the paused loop resumes, no new player";
    app.clock.advance(500);
    EXPECT_GT(app.clock.newest()->position(), 1.2);

    // The band is drawn on the row after the rescan.
    const QImage shot = app.table()->viewport()->grab().toImage();
    const QPoint inRow = app.cell(4, 1) + QPoint(40, 0);
    EXPECT_EQ(shot.pixelColor(inRow.x() * shot.width() / app.table()->viewport()->width(),
                  inRow.y() * shot.height() / app.table()->viewport()->height()),
        QColor(Qt::yellow));
}

TEST(WindowRescan, KeepsANameBeingEdited)
{
    DemoWindow app;
    ASSERT_TRUE(app.connected());
    QTest::mouseClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(2, 2));
    app.table()->setFocus();
    QTest::keyClick(app.table(), Qt::Key_F2);
    auto* editor = app.table()->findChild<QLineEdit*>();
    ASSERT_TRUE(editor);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Night"));

    emit app.center.getModleNotification();
    QCoreApplication::processEvents();

    QLineEdit* after = nullptr;
    for (QLineEdit* e : app.table()->findChildren<QLineEdit*>())
        if (e->isVisible())
            after = e;
    ASSERT_TRUE(after) << "the editor is open after the rescan";
    EXPECT_EQ(after->text(), QStringLiteral("Night"));
    QTest::keyClicks(after, QStringLiteral("Jam"));
    QTest::keyClick(after, Qt::Key_Return);

    const QByteArray record = testsupport::readAll(app.bankFolder(2) + QStringLiteral("/BANK2.INF"));
    EXPECT_EQ(TrackRecord::fromBytes(record).name(), QStringLiteral("NightJam"));
    EXPECT_EQ(app.table()->model()->index(2, 0).data().toString(), QStringLiteral("NightJam"));
}

TEST(WindowImport, IntoThePlayingBankStopsTheOldLoop)
{
    DemoWindow app;
    ASSERT_TRUE(app.connected());
    const QString source = app.dir.filePath(QStringLiteral("Night Loop.wav"));
    ASSERT_TRUE(testsupport::writeSound(
        source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, testsupport::sine(220.0, 0.5, 44100, 3.0, 1)));

    QTest::mouseDClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(4, 1));
    ASSERT_TRUE(app.view()->transport()->loopPlayer());
    app.clock.advance(1000);
    ASSERT_EQ(app.selectedRow(), 4);

    app.dialogs.panelAnswers.push_back({ true, source });
    app.dialogs.alertAnswers.push_back(1); // Replace: BANK4 holds the playing loop
    QTest::mouseClick(app.view()->importButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return app.table()->model()->index(4, 0).data().toString() == QStringLiteral("Night Loop"); }, 15000))
        << app.dialogs.texts().join(u'|').toStdString();
    EXPECT_EQ(app.table()->model()->index(4, 1).data().toString(), QStringLiteral("00:03"));

    EXPECT_FALSE(app.view()->transport()->loopPlayer()) << "the replaced loop no longer plays";
    EXPECT_EQ(app.view()->pauseButtonTag(), 100);
    EXPECT_EQ(app.view()->label()->text(), QStringLiteral("0.00"));
    // Play now plays the new loop of the still selected bank.
    QTest::mouseClick(app.view()->pauseButton(), Qt::LeftButton);
    ASSERT_TRUE(app.view()->transport()->loopPlayer());
    app.clock.advance(100);
    EXPECT_NEAR(app.clock.newest()->duration(), 3.0, 0.01);
}

TEST(WindowModal, EventsWaitWhileAMessageBoxIsOpen)
{
    DemoWindow app;
    ASSERT_TRUE(app.connected());
    ASSERT_TRUE(app.controller->ConnectionCloseView());
    QString titleWhileOpen;
    bool tipWhileOpen = false;
    int rowsWhileOpen = -1;
    app.dialogs.whileShown = [&](const Dialogs::Alert&) {
        app.watcher.unplug(); // a disk event
        app.timers.advance(5000); // the connection message's 3-second timer comes due
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        titleWhileOpen = app.window.windowTitle();
        tipWhileOpen = app.controller->ConnectionCloseView() != nullptr;
        rowsWhileOpen = app.rows();
    };
    // Bank 3 has no loop: "Cannot play the audio file..." is shown.
    QTest::mouseDClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(3, 1));
    ASSERT_EQ(app.dialogs.alerts.size(), 1);
    EXPECT_EQ(titleWhileOpen, QStringLiteral("Brumo+"));
    EXPECT_TRUE(tipWhileOpen);
    EXPECT_EQ(rowsWhileOpen, 11);

    app.dialogs.whileShown = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] { return app.window.windowTitle() == QStringLiteral("NO Device"); }));
    EXPECT_EQ(app.rows(), 0);
}

// A normal run of the window writes no trace; QT_LOGGING_RULES brings it back.
TEST(WindowLogging, TraceIsOffUnlessAsked)
{
    QTemporaryDir home;
    const QStringList env { QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("HOME=") + home.path(),
        QStringLiteral("XDG_CACHE_HOME=") + home.filePath(QStringLiteral("cache")),
        QStringLiteral("XDG_CONFIG_HOME=") + home.filePath(QStringLiteral("config")),
        QStringLiteral("XDG_DATA_HOME=") + home.filePath(QStringLiteral("data")),
        QStringLiteral("XDG_RUNTIME_DIR=") + home.path(), QStringLiteral("PULSE_SERVER=unix:/nonexistent") };
    const auto quiet = testsupport::runProcess(testsupport::brumoAppPath(), { QStringLiteral("--demo") },
        env + QStringList { QStringLiteral("QT_LOGGING_RULES=") }, 5000);
    EXPECT_FALSE(quiet.err.contains("disk appeared")) << quiet.err.toStdString();
    EXPECT_FALSE(quiet.err.contains("demo mode")) << quiet.err.toStdString();
    // No sound server answers here: Qt Multimedia's own line about it is dropped, and ours says
    // it once, with how to get one.
    EXPECT_FALSE(quiet.err.contains("PulseAudioService")) << quiet.err.toStdString();
    EXPECT_FALSE(quiet.err.contains("qt.multimedia")) << quiet.err.toStdString();
    EXPECT_EQ(quiet.err.count("No sound server answers"), 1) << quiet.err.toStdString();
    EXPECT_TRUE(quiet.err.contains("pipewire-pulse")) << quiet.err.toStdString();

    const auto traced = testsupport::runProcess(testsupport::brumoAppPath(), { QStringLiteral("--demo") },
        env + QStringList { QStringLiteral("QT_LOGGING_RULES=brumo.*=true") }, 5000);
    EXPECT_TRUE(traced.err.contains("disk appeared")) << traced.err.toStdString();
}

// The connection message's text starts at the top of its label frame: 21 pixels below the top
// of the 121-pixel card, whose label frame is the lower 100 pixels.
TEST(WindowConnectionMessage, TextSitsInItsLabelFrame)
{
    DemoWindow app;
    ASSERT_TRUE(app.connected());
    QWidget* card = app.controller->ConnectionCloseView();
    ASSERT_TRUE(card);
    const QImage shot = card->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (qEnvironmentVariableIsSet("BRUMO_SAVE_CARD"))
        shot.save(qEnvironmentVariable("BRUMO_SAVE_CARD"));
    const double scale = static_cast<double>(shot.height()) / card->height();
    // The card's own edge is dark too: only its inside, right of the picture, is searched.
    int firstInk = -1;
    const int edge = static_cast<int>(4 * scale);
    for (int y = edge; y < shot.height() - edge && firstInk < 0; ++y)
        for (int x = static_cast<int>(100 * scale); x < static_cast<int>(380 * scale); ++x)
            if (qGray(shot.pixel(x, y)) < 60) {
                firstInk = static_cast<int>(y / scale);
                break;
            }
    ASSERT_GE(firstInk, 0) << "no text drawn";
    EXPECT_GE(firstInk, 21);
    EXPECT_LE(firstInk, 21 + 8);
}

// Without udisks2 the window says why no pedal will appear, and how to mend it; once udisks2
// is on the bus the usual hint returns.
TEST(WindowDiskWatch, MissingUdisks2IsShownInTheTable)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    const QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("window-test-bus"));
    ASSERT_TRUE(connection.isConnected());
    {
        UDisks2Watcher watcher(connection);
        DemoWindow app; // its own simulated pedal is not plugged in here
        app.watcher.unplug();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !app.state.DidDconnectVolume(); }));
        DiskWatchNotice::attach(watcher, *app.view()->emptyTableHint());
        watcher.start();
        ASSERT_TRUE(testsupport::waitUntil([&] { return watcher.isReady(); }));
        QLabel* hint = app.view()->emptyHint();
        QCoreApplication::processEvents();
        EXPECT_TRUE(hint->isVisible());
        EXPECT_TRUE(hint->text().contains(QStringLiteral("udisks2"))) << hint->text().toStdString();
        EXPECT_TRUE(hint->text().contains(QStringLiteral("--demo")));

        FakeUDisks2 udisks(bus.address());
        ASSERT_TRUE(udisks.isRegistered());
        EXPECT_TRUE(testsupport::waitUntil([&] { return watcher.errorString().isEmpty(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(hint->text(), QStringLiteral("Connect your Brumo+ to see its banks."));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("window-test-bus"));
}

} // namespace
