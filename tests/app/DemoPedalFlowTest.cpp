// The whole application against the simulated pedal: detection, connection message and title,
// the bank scan filling the table, playback by double-click, a rename reaching the pedal's
// record, and the pedal pulled while a loop plays.
#include "DemoWindow.h"
#include "TestSupport.h"
#include "app/BrumoDeviceView.h"
#include "app/ViewController.h"
#include "device/ConnectionState.h"
#include "device/VolumeDetector.h"
#include "formats/TrackRecord.h"
#include "platform/NotificationCenter.h"
#include "platform/ScriptedDialogs.h"
#include "platform/Timer.h"
#include "platform/sim/ClockedAudioOutput.h"
#include "platform/sim/SimDiskWatcher.h"
#include "ui/BankTableView.h"
#include "ui/NewBGColorButton.h"

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sndfile.h>

namespace {

// The window as the application builds it (look and menus included), against the demo pedal.
using DemoApp = DemoWindow;

TEST(DemoPedalFlow, ConnectsScansPlaysAndDisconnects)
{
    DemoApp app;
    ASSERT_TRUE(testsupport::waitUntil([&] { return app.rows() == 11; }))
        << app.dialogs.texts().join(u'|').toStdString();

    EXPECT_EQ(app.window.windowTitle(), QStringLiteral("Brumo+"));
    ASSERT_TRUE(app.controller->textConnectionClose());
    EXPECT_EQ(app.controller->textConnectionClose()->text(), QStringLiteral("Brumo+ successfully connected."));
    EXPECT_TRUE(app.state.DidDconnectVolume());
    for (int r = 0; r < 11; ++r)
        EXPECT_EQ(app.table()->model()->index(r, 2).data().toString(), QStringLiteral("BANK%1").arg(r));

    // Double-click the first bank: it plays, and the label follows once a second.
    QTest::mouseDClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(0, 1));
    ASSERT_TRUE(app.view()->transport()->loopPlayer());
    EXPECT_EQ(app.view()->pauseButtonTag(), 101);
    app.clock.advance(1000);
    EXPECT_EQ(app.view()->label()->text(), QStringLiteral("00:01"));
    EXPECT_GT(app.view()->sliderValue(), 0.0);

    // The pedal is pulled mid-play: the table empties, playback ends, the user is told.
    app.watcher.unplug();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !app.state.DidDconnectVolume(); }));
    EXPECT_EQ(app.rows(), 0);
    EXPECT_EQ(app.window.windowTitle(), QStringLiteral("NO Device"));
    EXPECT_EQ(app.controller->textConnectionClose()->text(), QStringLiteral("Brumo+ disconnected."));
    EXPECT_EQ(app.view()->pauseButtonTag(), 100);
    EXPECT_FALSE(app.view()->transport()->loopPlayer());
    EXPECT_TRUE(app.dialogs.alerts.isEmpty());
}

TEST(DemoPedalFlow, RenameInTheTableReachesTheRecordOfThatBank)
{
    DemoApp app;
    ASSERT_TRUE(testsupport::waitUntil([&] { return app.rows() == 11; }));
    const QString bank2 = app.watcher.volume().root() + QStringLiteral("/BANK2/BANK2.INF");
    const QByteArray before = testsupport::readAll(bank2);

    QTest::mouseClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(2, 2));
    app.table()->setFocus();
    QTest::keyClick(app.table(), Qt::Key_F2);
    auto* editor = app.table()->findChild<QLineEdit*>();
    ASSERT_TRUE(editor);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Chords 2"));
    QTest::keyClick(editor, Qt::Key_Return);

    const QByteArray after = testsupport::readAll(bank2);
    ASSERT_EQ(after.size(), 51);
    EXPECT_EQ(TrackRecord::fromBytes(after).name(), QStringLiteral("Chords2")); // the space is refused
    EXPECT_EQ(after.left(19), before.left(19)); // everything but the name is kept
    EXPECT_EQ(app.table()->model()->index(2, 0).data().toString(), QStringLiteral("Chords2"));
}

TEST(DemoPedalFlow, ImportThroughTheWindowConvertsAndShowsTheNewLoop)
{
    DemoApp app;
    ASSERT_TRUE(testsupport::waitUntil([&] { return app.rows() == 11; }));
    const QString source = app.dir.filePath(QStringLiteral("Night Loop.wav"));
    ASSERT_TRUE(testsupport::writeSound(
        source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, testsupport::sine(220.0, 0.5, 48000, 3.0, 2)));

    QTest::mouseClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(3, 2));
    app.dialogs.panelAnswers.push_back({ true, source });
    QTest::mouseClick(app.view()->importButton(), Qt::LeftButton);

    // The popover stands beside the table; the work starts once it has opened, and the rescan
    // after it shows the converted loop in the bank that was selected.
    ASSERT_TRUE(app.view()->popover());
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return app.table()->model()->index(3, 0).data().toString() == QStringLiteral("Night Loop"); }, 15000))
        << app.dialogs.texts().join(u'|').toStdString();
    EXPECT_EQ(app.table()->model()->index(3, 1).data().toString(), QStringLiteral("00:03"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !app.view()->popover(); }));
    EXPECT_TRUE(app.dialogs.alerts.isEmpty());

    const QString loop = app.watcher.volume().root() + QStringLiteral("/BANK3/LOOPER.WAV");
    const QByteArray wav = testsupport::readAll(loop);
    ASSERT_GT(wav.size(), 44);
    EXPECT_EQ(wav.mid(36, 4), QByteArray("data"));
    EXPECT_EQ(wav.size() - 44, 3 * 44100 * 4);
}

} // namespace
