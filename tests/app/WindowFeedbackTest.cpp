// What the window tells and keeps besides its message boxes: notes after a transfer, the
// transport's caption, the rename field's help and paste, panels that remember their folder,
// a table that follows the volume, one window per user and its remembered place.
#include "DemoWindow.h"
#include "app/BankFolderWatch.h"
#include "app/DeviceViewCompanions.h"
#include "app/SingleInstance.h"
#include "app/TransferNotes.h"
#include "app/TransportCaption.h"
#include "app/WindowPlacement.h"
#include "ui/DeviceNameTextField.h"
#include "ui/NewBGColorButton.h"
#include "ui/QtDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <sndfile.h>

namespace {

// Drives a demo window with simulated clicks and keys, then reads back its notes, caption, table
// and recorded dialogs. Where a case needs a file panel, it first queues the panel's answer in
// app.dialogs, then presses the button that asks for it, and waits for the transfer to report.
// Table rows carry their bank's number, so row 3 is BANK3, with the name in column 0 and the
// length in column 1. The last cases leave the demo window out and use plain widgets with
// temporary folders or settings. This helper dereferences the view's companions, so it needs a
// window whose device view exists.
DeviceViewCompanions& companions(DemoWindow& app)
{
    return *app.view()->companions();
}

TEST(WindowFeedback, NotesTellOfAnImportAndOfAnExportWithItsFolder)
{
    DemoWindow app;
    ASSERT_TRUE(app.connected());
    const QString source = app.dir.filePath(QStringLiteral("Night Loop.wav"));
    ASSERT_TRUE(testsupport::writeSound(
        source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, testsupport::sine(220.0, 0.5, 44100, 1.0, 1)));
    // The transfer works on the selected bank, so the row is chosen before the button is pressed;
    // row 3 is why the note must say BANK3.
    QTest::mouseClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(3, 2));
    app.dialogs.panelAnswers.push_back({ true, source });
    QTest::mouseClick(app.view()->importButton(), Qt::LeftButton);
    // There is no note until the first one is told, so a non-null pointer marks the end of the
    // import. If none comes, the recorded dialog texts are printed, since a failed import speaks
    // there.
    ASSERT_TRUE(testsupport::waitUntil([&] { return companions(app).notes()->note(); }, 15000))
        << app.dialogs.texts().join(u'|').toStdString();
    QLabel* note = companions(app).notes()->note();
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), QStringLiteral("Imported ‘Night Loop’ into BANK3"));
    EXPECT_TRUE(app.dialogs.alerts.isEmpty()) << "a note, not a message box";
    EXPECT_EQ(app.selectedRow(), 3) << "the selection stays after the import's rescan";

    const QString target = app.dir.filePath(QStringLiteral("out/Night Loop.wav"));
    // The folder has to exist before the export; a missing one makes the export fail, as the next
    // test relies on.
    QDir().mkpath(app.dir.filePath(QStringLiteral("out")));
    app.dialogs.panelAnswers.push_back({ true, target });
    QTest::mouseClick(app.view()->exportButton(), Qt::LeftButton);
    // The label from the import is used again and still holds the old text, so the wait looks for
    // new wording and not for a pointer.
    ASSERT_TRUE(testsupport::waitUntil([&] { return note->text().startsWith(QStringLiteral("Exported")); }, 15000));
    EXPECT_TRUE(note->text().contains(QStringLiteral("Exported BANK3 to ‘Night Loop.wav’")));
    EXPECT_TRUE(note->text().contains(QStringLiteral("Open folder")));
    // The link leads to the folder, not to the exported file.
    EXPECT_TRUE(note->text().contains(QUrl::fromLocalFile(app.dir.filePath(QStringLiteral("out"))).toString()));
}

TEST(WindowFeedback, FailuresKeepTheirTextAndTellTheCause)
{
    DemoWindow app;
    ASSERT_TRUE(app.connected());
    const QString text = app.dir.filePath(QStringLiteral("notes.txt"));
    testsupport::writeAll(text, "not a sound at all");
    QTest::mouseClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(3, 2));
    app.dialogs.panelAnswers.push_back({ true, text });
    QTest::mouseClick(app.view()->importButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !app.dialogs.alerts.isEmpty(); }, 15000));
    // The informative text is the same fixed sentence for any cause; what went wrong in this case
    // stands in the detail text.
    EXPECT_EQ(
        app.dialogs.alerts.first().informativeText, QStringLiteral("Failed to Import audio file. Please try again."));
    EXPECT_TRUE(app.dialogs.alerts.first().detailText.contains(QStringLiteral("is not an audio file")))
        << app.dialogs.alerts.first().detailText.toStdString();

    // BANK4's loop exported into a folder that is not there: the export fails, and says why.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !app.view()->transfer()->isBusy(); }));
    QTest::mouseClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(4, 2));
    app.dialogs.panelAnswers.push_back({ true, app.dir.filePath(QStringLiteral("no such folder/out.wav")) });
    QTest::mouseClick(app.view()->exportButton(), Qt::LeftButton);
    // Alerts pile up in the list, so the export's failure is the second entry, at index 1, and the
    // import's stays at index 0.
    ASSERT_TRUE(testsupport::waitUntil([&] { return app.dialogs.alerts.size() == 2; }, 15000));
    EXPECT_EQ(
        app.dialogs.alerts.at(1).informativeText, QStringLiteral("Failed to Export audio file. Please try again."));
    EXPECT_FALSE(app.dialogs.alerts.at(1).detailText.isEmpty());
}

TEST(WindowFeedback, TransportCaptionNamesTheBankAndItsLength)
{
    DemoWindow app;
    ASSERT_TRUE(app.connected());
    TransportCaption* caption = companions(app).caption();
    QTest::mouseClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(2, 2));
    // The caption is refreshed by hand, so the check does not depend on when the window would do
    // it.
    caption->refresh();
    EXPECT_EQ(caption->text(), QStringLiteral("00:00")) << "a selected bank is not a loaded loop";
    QTest::mouseDClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(4, 1));
    // The test clock moves only when told to: 1000 ms into BANK4's two-second loop gives 00:01 /
    // 00:02.
    app.clock.advance(1000);
    caption->refresh();
    EXPECT_EQ(caption->text(), QStringLiteral("BANK4 · 00:01 / 00:02"));
    QTest::mouseClick(app.view()->stopButton(), Qt::LeftButton);
    caption->refresh();
    EXPECT_EQ(app.view()->label()->text(), QStringLiteral("0.00")) << "the label keeps its own texts";
}

TEST(WindowFeedback, ALoopThatCannotPlaySaysWhyInANote)
{
    DemoWindow app;
    ASSERT_TRUE(app.connected());
    // The table still lists bank 4's loop; its file is no longer audio.
    ASSERT_TRUE(testsupport::writeAll(app.bankFolder(4) + QStringLiteral("/LOOPER.WAV"), QByteArray(4000, 'x')));
    QTest::mouseDClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(4, 1));
    ASSERT_TRUE(testsupport::waitUntil([&] {
        // The note may not exist yet while polling, hence the null check before its text is read.
        // Only the start is compared, which leaves the wording of the cause open.
        const QLabel* note = companions(app).notes()->note();
        return note && note->text().startsWith(QStringLiteral("Playback stopped: "));
    }));
    EXPECT_EQ(app.view()->pauseButtonTag(), Transport::kNotPlayingTag);
    EXPECT_TRUE(app.dialogs.alerts.isEmpty()) << "a note, not a message box";
}

TEST(WindowFeedback, RenameFieldExplainsTheRuleAndKeepsTheAllowedPartOfAPaste)
{
    struct Case {
        const char* before;
        const char* after;
        // The caret stands just after the pasted text. With the growth in length it marks what was
        // inserted: "Go" to "G...o" grows by 3 with the caret at 4, so the insertion covers
        // positions 1 to 3.
        int caret;
        const char* kept; // nullptr: undone
    };
    // In the fourth case the inserted part is " a!b", which shrinks to "ab", while the space
    // already in the name is left alone. In the fifth, 16 letters plus the allowed "xyz" would
    // make 19, so the z is dropped to stay at 18.
    const Case cases[] = {
        { "", "Hello World!", 12, "HelloWorld" }, { "Loop", "Loop 2 b", 8, "Loop2b" },
        { "Loop", "Loop ", 5, nullptr }, // one refused key: undone
        { "Night Loop", "Night Loop a!b", 14, "Night Loopab" }, // the name's own space stays
        { "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOPx-yz", 20, "ABCDEFGHIJKLMNOPxy" }, // 18 at most
        { "Go", "G...o", 4, nullptr }, // nothing of it is allowed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        const auto kept
            = DeviceNameTextField::keepAllowedPart(QString::fromUtf8(c.before), QString::fromUtf8(c.after), c.caret);
        if (c.kept)
            EXPECT_EQ(kept.value_or(QStringLiteral("<undone>")), QString::fromUtf8(c.kept));
        else
            EXPECT_FALSE(kept.has_value()) << kept->toStdString();
    }

    // The second half sends the same rule through the real editor, from the key that opens it to
    // the name in the table.
    DemoWindow app;
    ASSERT_TRUE(app.connected());
    QTest::mouseClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(2, 2));
    app.table()->setFocus();
    QTest::keyClick(app.table(), Qt::Key_F2);
    auto* editor = app.table()->findChild<DeviceNameTextField*>();
    ASSERT_TRUE(editor);
    EXPECT_FALSE(editor->placeholderText().isEmpty());
    EXPECT_TRUE(editor->toolTip().contains(QStringLiteral("18")));
    // With everything selected the paste replaces the whole name, so the result holds nothing of
    // the old one: "Late Night #2" loses two spaces and the # and becomes "LateNight2".
    editor->selectAll();
    QApplication::clipboard()->setText(QStringLiteral("Late Night #2"));
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editor->text(), QStringLiteral("LateNight2"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(app.table()->model()->index(2, 0).data().toString(), QStringLiteral("LateNight2"));
}

TEST(WindowFeedback, PanelsOpenWhereTheLastOneWasLeft)
{
    QTemporaryDir dir;
    // The remembered folder lives in the application's default settings, which outlast a run. It
    // is removed here so an earlier value cannot decide the outcome, and again at the end.
    QSettings().remove(QLatin1String(QtDialogs::kOpenFolderKey));
    QWidget window;
    QtDialogs dialogs(&window);
    const QString folder = dir.filePath(QStringLiteral("loops"));
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/a.wav");
    testsupport::writeAll(file, "RIFF");

    Dialogs::OpenPanel panel;
    panel.title = QStringLiteral("Import into BANK3");
    panel.filters = { { QStringLiteral("Audio files"), { QStringLiteral("wav"), QStringLiteral("flac") } },
        { QStringLiteral("All files"), {} } };
    dialogs.beginOpenPanel(panel, [](bool, const QString&) {});
    auto* d = window.findChild<QFileDialog*>();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Import into BANK3"));
    EXPECT_EQ(d->selectedNameFilter(), QStringLiteral("Audio files (*.wav *.WAV *.flac *.FLAC)"));
    EXPECT_TRUE(d->nameFilters().contains(QStringLiteral("All files (*)")));
    d->setDirectory(folder);
    d->selectFile(file);
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the cast
    // still reaches the file dialog's own version.
    static_cast<QDialog*>(d)->accept();
    QCoreApplication::processEvents();

    dialogs.beginOpenPanel(panel, [](bool, const QString&) {});
    QFileDialog* again = nullptr;
    // The first panel may still be a child of the window after it was accepted, so the second is
    // picked out by being visible.
    for (QFileDialog* f : window.findChildren<QFileDialog*>())
        if (f->isVisible())
            again = f;
    ASSERT_TRUE(again);
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link, which would make equal folders look different.
    EXPECT_EQ(QDir(again->directory()).canonicalPath(), QDir(folder).canonicalPath());
    again->reject();
    QSettings().remove(QLatin1String(QtDialogs::kOpenFolderKey));
}

TEST(WindowFeedback, TableFollowsChangesMadeOutsideWithoutClosingAnEditor)
{
    DemoWindow app;
    ASSERT_TRUE(app.connected());
    // With no folder watched, the change made below would go unnoticed, so this is checked before
    // anything else.
    ASSERT_FALSE(companions(app).folderWatch()->watched().isEmpty());
    QTest::mouseClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(2, 2));
    app.table()->setFocus();
    QTest::keyClick(app.table(), Qt::Key_F2);
    auto* editor = app.table()->findChild<DeviceNameTextField*>();
    ASSERT_TRUE(editor);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Half"));

    // Another program puts a loop into BANK9.
    ASSERT_TRUE(testsupport::writePedalWav(app.bankFolder(9) + QStringLiteral("/LOOPER.WAV"), 7.0));
    // No rescan is asked for here; the 7-second file must show up as 00:07 by itself within two
    // seconds.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return app.table()->model()->index(9, 1).data().toString() == QStringLiteral("00:07"); }, 2000));
    // The editor is looked up again rather than trusting the earlier pointer, which would dangle
    // if the refresh had replaced it.
    DeviceNameTextField* open = nullptr;
    for (DeviceNameTextField* f : app.table()->findChildren<DeviceNameTextField*>())
        if (f->isVisible() && f->isEditing())
            open = f;
    ASSERT_TRUE(open) << "the editor is still open";
    EXPECT_EQ(open->text(), QStringLiteral("Half"));
    EXPECT_EQ(app.selectedRow(), 2);
}

TEST(WindowFeedback, ASecondInstanceRaisesTheFirst)
{
    QTemporaryDir dir;
    // The key is a path in a temporary folder, so the test cannot meet an instance that is really
    // running.
    const QString key = dir.filePath(QStringLiteral("test.instance"));
    SingleInstance first(key);
    ASSERT_FALSE(first.handOverToRunning()) << "nobody runs yet";
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    QWidget window;
    first.setWindow(&window);

    SingleInstance second(key);
    EXPECT_TRUE(second.handOverToRunning());
    // The signal arrives through the event loop, which wait() runs. The window was never shown
    // before, so its being visible afterwards comes from the raise.
    EXPECT_TRUE(raised.wait(3000));
    EXPECT_TRUE(window.isVisible());
}

TEST(WindowFeedback, WindowPlaceIsRemembered)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("p.ini")), QSettings::IniFormat);
    {
        QMainWindow window;
        WindowPlacement::restore(window, settings);
        // Each side is bounded on its own: with room for 800x700, the default 980x660 would become
        // 800x660.
        const QSize room = window.screen()->availableGeometry().size() - WindowPlacement::kFrameAllowance;
        EXPECT_EQ(window.size(), QSize(980, 660).boundedTo(room)) << "first run, on the screen";
        // Saving hangs on the close, so it has to be set up before close() is called; the size
        // stored is the one the window has then, 700x500.
        WindowPlacement::saveOnClose(window, settings);
        window.show();
        window.resize(700, 500);
        QCoreApplication::processEvents();
        window.close();
    }
    QMainWindow again;
    WindowPlacement::restore(again, settings);
    EXPECT_EQ(again.size(), QSize(700, 500));
}

} // namespace
