// The window by keyboard: the Tab order through every control, and each shortcut taking the
// same path as its button or gesture.
#include "DemoWindow.h"
#include "app/AboutBox.h"
#include "app/DeviceViewCompanions.h"
#include "app/KeyboardNavigation.h"
#include "platform/linux/HidapiLink.h"
#include "platform/media/PcmAudioOutput.h"
#include "ui/MyCustomSlider.h"
#include "ui/NewBGColorButton.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Presses keys in an active window and checks that focus, shortcuts and menus reach the same
// results as the mouse. KeyboardWindow adds activation to DemoWindow, because focus and shortcuts
// work only in the active window. The shortcut test builds a fresh window for each table entry,
// runs its preparation, gives the table the focus, sends the key and polls until the expected
// state appears. The menu tests read the action texts and start playback through a row's menu, and
// the last test compares the About text with the libraries named in CMakeLists.txt.
struct KeyboardWindow : DemoWindow {
    KeyboardWindow()
    {
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        // EXPECT and not ASSERT, because ASSERT returns from the function on failure and a
        // constructor cannot use it.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // Null when nothing has the focus, which the Tab test checks for before it reads a name.
    QWidget* focused() const { return QApplication::focusWidget(); }
    // A single click in column 2 selects the row without playing it or opening the name editor.
    void select(int row) { QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cell(row, 2)); }
};

TEST(WindowKeyboard, TabVisitsEveryControlInOrderAndShowsTheFocus)
{
    KeyboardWindow app;
    ASSERT_TRUE(app.connected());
    app.table()->setFocus(Qt::TabFocusReason);
    // The table comes last because the walk starts there: eleven Tabs go through ten controls and
    // close the ring.
    const QStringList expected { QStringLiteral("pauseButton"), QStringLiteral("stopButton"),
        QStringLiteral("repeatButton"), QStringLiteral("slider"), QStringLiteral("VolumeButton"),
        QStringLiteral("sliderVolume"), QStringLiteral("ejectButton"), QStringLiteral("importButton"),
        QStringLiteral("exportButton"), QStringLiteral("UpgradeButton"), QStringLiteral("tableView") };
    QStringList visited;
    for (int i = 0; i < expected.size(); ++i) {
        QTest::keyClick(app.focused(), Qt::Key_Tab);
        QWidget* w = app.focused();
        visited << (w ? w->objectName() : QStringLiteral("<none>"));
        // The table is left out of the comparison of pictures; for a missing focus there is
        // nothing to grab.
        if (!w || w == app.table())
            continue;
        // Focus is visible: the control looks different with and without it.
        const QImage with = w->grab().toImage();
        w->clearFocus();
        const QImage without = w->grab().toImage();
        // The focus is given back because the next Tab starts from whatever holds it; without this
        // the walk would break off after the first control.
        w->setFocus(Qt::TabFocusReason);
        EXPECT_NE(with, without) << w->objectName().toStdString() << " shows no focus";
    }
    // The lists are compared whole after the walk, so a failure shows the full order and not just
    // the first wrong step.
    EXPECT_EQ(visited, expected);
}

TEST(WindowKeyboard, ShortcutsTakeTheirControlsPaths)
{
    struct Case {
        const char* name;
        QKeyCombination key;
        std::function<void(KeyboardWindow&)> before;
        // Polled until true or until the time is up, so it must only read state and may be called
        // many times.
        std::function<bool(KeyboardWindow&)> done;
    };
    const std::vector<Case> cases {
        { "Ctrl+I opens the import panel", Qt::CTRL | Qt::Key_I, [](KeyboardWindow& a) { a.select(2); },
            [](KeyboardWindow& a) { return a.dialogs.openPanels.size() == 1; } },
        { "Ctrl+E opens the save panel", Qt::CTRL | Qt::Key_E, [](KeyboardWindow& a) { a.select(2); },
            [](KeyboardWindow& a) { return a.dialogs.savePanels.size() == 1; } },
        { "F2 renames the selected row", QKeyCombination(Qt::Key_F2), [](KeyboardWindow& a) { a.select(2); },
            [](KeyboardWindow& a) { return a.table()->isEditing(); } },
        { "Space plays the selected row", QKeyCombination(Qt::Key_Space), [](KeyboardWindow& a) { a.select(4); },
            [](KeyboardWindow& a) {
                // The tag is 101 while a loop plays and 100 otherwise. The bank number is checked
                // too, so playing some other row would not pass.
                return a.view()->pauseButtonTag() == 101 && a.view()->transport()->musicNumber() == 4;
            } },
        { "Space pauses what plays", QKeyCombination(Qt::Key_Space),
            [](KeyboardWindow& a) {
                // Playback is started through the button, so that the Space sent afterwards meets
                // a playing loop.
                a.select(4);
                a.view()->pauseButton()->click();
            },
            [](KeyboardWindow& a) {
                // The tag alone cannot tell paused from stopped, since both show 100; a loop
                // player that still exists means paused.
                return a.view()->pauseButtonTag() == 100 && a.view()->transport()->loopPlayer();
            } },
        { "Ctrl+. stops", Qt::CTRL | Qt::Key_Period,
            [](KeyboardWindow& a) {
                a.select(4);
                a.view()->pauseButton()->click();
            },
            [](KeyboardWindow& a) {
                // After a stop the loop player is gone, unlike after a pause, and the label is
                // back at its resting text.
                return !a.view()->transport()->loopPlayer() && a.view()->label()->text() == QStringLiteral("0.00");
            } },
        { "Return on a row plays it", QKeyCombination(Qt::Key_Return),
            [](KeyboardWindow& a) {
                // Down moves from row 0 to row 1, so Return must play bank 1; playing bank 0 would
                // mean the key did not move the selection.
                a.select(0);
                QTest::keyClick(a.table(), Qt::Key_Down); // rows are reached by the keys too
            },
            [](KeyboardWindow& a) {
                return a.view()->transport()->musicNumber() == 1 && a.view()->pauseButtonTag() == 101;
            } },
        { "F5 rescans", QKeyCombination(Qt::Key_F5),
            [](KeyboardWindow& a) {
                a.select(3);
                testsupport::writePedalWav(a.bankFolder(3) + QStringLiteral("/LOOPER.WAV"), 5.0);
            },
            [](KeyboardWindow& a) {
                // The 5-second file must be listed as 00:05, and the rescan must leave row 3
                // selected.
                return a.table()->model()->index(3, 1).data().toString() == QStringLiteral("00:05")
                    && a.selectedRow() == 3;
            } },
        { "Ctrl+R turns Repeat on", Qt::CTRL | Qt::Key_R, [](KeyboardWindow&) {},
            [](KeyboardWindow& a) { return a.view()->transport()->repeat(); } },
        { "Ctrl+Q closes the window", Qt::CTRL | Qt::Key_Q, [](KeyboardWindow&) {},
            [](KeyboardWindow& a) { return !a.window.isVisible(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each entry keeps playback, open panels and Repeat from leaking into the
        // next one.
        KeyboardWindow app;
        ASSERT_TRUE(app.connected());
        c.before(app);
        // The preparation may have left the focus elsewhere, and on a button Space would press
        // that button instead of playing the row.
        app.table()->setFocus();
        QTest::keyClick(app.focused(), c.key.key(), c.key.keyboardModifiers());
        // Some results, such as a rescan, come later than the key press, hence the wait. Recorded
        // dialog texts are printed on failure, as an unexpected message may explain it.
        EXPECT_TRUE(testsupport::waitUntil([&] { return c.done(app); }, 2000))
            << app.dialogs.texts().join(u'|').toStdString();
    }
}

TEST(WindowKeyboard, SpaceOnAFocusedButtonPressesThatButton)
{
    KeyboardWindow app;
    ASSERT_TRUE(app.connected());
    // A selected row gives the export a bank, and also gives the play shortcut something to start
    // if it wrongly took the key.
    app.select(2);
    app.view()->exportButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(app.view()->exportButton(), Qt::Key_Space);
    EXPECT_EQ(app.dialogs.savePanels.size(), 1);
    EXPECT_EQ(app.view()->pauseButtonTag(), 100) << "the play shortcut stayed out of it";
}

TEST(WindowMenus, OfferEveryCommandAndARowMenu)
{
    KeyboardWindow app;
    ASSERT_TRUE(app.connected());
    QStringList menus;
    // The ampersand marks the access key in a menu title and is removed, so "&File" compares as
    // "File".
    for (QAction* a : app.window.menuBar()->actions())
        menus << a->text().remove(QLatin1Char('&'));
    // The extra parentheses are needed because the preprocessor would otherwise split the braced
    // list at its commas into several macro arguments.
    EXPECT_EQ(menus,
        (QStringList { QStringLiteral("File"), QStringLiteral("Edit"), QStringLiteral("Playback"),
            QStringLiteral("Pedal"), QStringLiteral("Help") }));

    QTest::mouseClick(app.table()->viewport(), Qt::RightButton, {}, app.cell(4, 0));
    EXPECT_EQ(app.view()->bankModel()->selectedRow(), 4);
    // The menu is asked for directly instead of being popped up, and the caller owns it, so the
    // unique_ptr deletes it.
    std::unique_ptr<QMenu> menu(app.view()->companions()->rowMenu(4));
    QStringList items;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            items << QString(a->text()).remove(u'&');
    EXPECT_EQ(items,
        (QStringList { QStringLiteral("Play"), QStringLiteral("Rename"), QStringLiteral("Import into This Bank…"),
            QStringLiteral("Edit Before Import…"), QStringLiteral("Export…"), QStringLiteral("Swap with…"),
            QStringLiteral("Move to…"), QStringLiteral("Copy to…"), QStringLiteral("Clear…") }));
    // Play is the first entry, as the list above has just confirmed, so this starts the row's loop
    // through the menu.
    menu->actions().first()->trigger();
    EXPECT_EQ(app.view()->transport()->musicNumber(), 4);
    EXPECT_EQ(app.view()->pauseButtonTag(), 101);
}

// Every library the build links (each pkg_check_modules of CMakeLists.txt, and Qt) is named in
// About, with its version: a library added to the build without a line in About fails here.
TEST(WindowMenus, AboutNamesVersionLicenceAndEveryLinkedLibrary)
{
    // The lines main() hands in: the HID backend's and the sound server's.
    const QString text = AboutBox::text(
        { HidapiLink::libraryVersion(), HidapiLink::udevVersion(), PcmAudioOutput::soundServerLibrary() });
    EXPECT_TRUE(text.contains(QStringLiteral(BRUMO_VERSION)));
    EXPECT_TRUE(text.contains(QStringLiteral("Licence: MIT")));
    // qVersion() gives the version of Qt in use at run time, which can differ from the one
    // compiled against.
    EXPECT_TRUE(text.contains(QStringLiteral("Qt ") + QString::fromLatin1(qVersion())));

    // pkg-config module -> how About names it, followed by a version digit.
    const QHash<QString, QString> named {
        { QStringLiteral("sndfile"), QStringLiteral("libsndfile-") },
        { QStringLiteral("soxr"), QStringLiteral("libsoxr-") },
        { QStringLiteral("hidapi-hidraw"), QStringLiteral("hidapi ") },
        { QStringLiteral("libudev"), QStringLiteral("libudev ") },
        { QStringLiteral("libplist-2.0"), QStringLiteral("libplist ") },
        { QStringLiteral("libmpg123"), QStringLiteral("libmpg123 ") },
        { QStringLiteral("libpng"), QStringLiteral("libpng ") },
        { QStringLiteral("libebur128"), QStringLiteral("libebur128 ") },
        { QStringLiteral("soundtouch"), QStringLiteral("SoundTouch ") },
        { QStringLiteral("rubberband"), QStringLiteral("Rubber Band ") },
        { QStringLiteral("libarchive"), QStringLiteral("libarchive ") },
        { QStringLiteral("libcrypto"), QStringLiteral("OpenSSL ") },
        { QStringLiteral("libpulse"), QStringLiteral("libpulse ") },
    };
    QFile cmake(testsupport::sourceDir() + QStringLiteral("/CMakeLists.txt"));
    ASSERT_TRUE(cmake.open(QIODevice::ReadOnly));
    // Captures the single module name between IMPORTED_TARGET and the closing bracket: a call
    // ending in "IMPORTED_TARGET sndfile)" yields "sndfile". A call that names two modules there
    // does not match.
    const QRegularExpression module(QStringLiteral(R"(pkg_check_modules\(\w+[^)]*IMPORTED_TARGET\s+([\w.+-]+)\))"));
    QStringList linked;
    for (auto it = module.globalMatch(QString::fromUtf8(cmake.readAll())); it.hasNext();) {
        const QString name = it.next().captured(1);
        if (!linked.contains(name))
            linked.append(name);
    }
    // Guards the loop below: if the pattern stopped matching the build file, the list would be
    // empty and the loop would pass without checking anything.
    EXPECT_GE(linked.size(), 12) << linked.join(u' ').toStdString();
    for (const QString& name : linked) {
        SCOPED_TRACE(name.toStdString());
        // Must end the test on failure: a missing key would give an empty name, leaving a pattern
        // of just one digit, which nearly any text with a version in it satisfies.
        ASSERT_TRUE(named.contains(name)) << "a library the build links that About does not know";
        // The name is escaped so its punctuation is taken literally, and the digit after it
        // demands a version: "libpng " followed by no number fails.
        const QRegularExpression withVersion(QRegularExpression::escape(named.value(name)) + QStringLiteral("\\d"));
        EXPECT_TRUE(withVersion.match(text).hasMatch()) << text.toStdString();
    }
}

} // namespace
