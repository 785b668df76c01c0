// What a new user trips over when trying the window: a transport caption that keeps to the
// loaded loop, keyboard traps, the import popover (its look and its Cancel), empty selections
// and empty banks, a pedal gone from under a Play or an import, the rename rule shown while it
// acts, and a window that fits a small screen.
#include "DemoWindow.h"
#include "RenderedContrast.h"
#include "app/DeviceViewCompanions.h"
#include "app/TransferNotes.h"
#include "app/TransportCaption.h"
#include "app/WindowActions.h"
#include "app/WindowPlacement.h"
#include "transfer/TrackTransfer.h"
#include "ui/ContentViewController.h"
#include "ui/DeviceNameTextField.h"
#include "ui/NewBGColorButton.h"
#include "ui/SpinnerPopover.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <sndfile.h>

namespace {

// The demo window made active, with readers for what a user would see or find on disk. The tests
// below build a fresh one each time, so selection, queued dialog answers and bank files do not
// carry over.
struct TrialWindow : DemoWindow {
    TrialWindow()
    {
        // QApplication::focusWidget() is null while no window of the application is active, so the
        // keyboard tests depend on this wait having succeeded.
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    DeviceViewCompanions& companions() const { return *view()->companions(); }
    QString caption() const
    {
        // Refreshing first makes the text reflect the present state, without waiting for the
        // caption's own next update.
        companions().caption()->refresh();
        return companions().caption()->text();
    }
    void select(int row) { QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cell(row, 2)); }
    QString noteText() const
    {
        // A missing note and a hidden one both give an empty string, so the tests can wait for a
        // text without caring which of the two it was.
        const QLabel* note = companions().notes()->note();
        return note && note->isVisible() ? note->text() : QString();
    }
    // Joins name, colon and content of every readable file in the bank's folder, hidden ones
    // included, so a changed, added or removed file shows up in one comparison. Sorting by name
    // keeps the result independent of the order in which the file system lists entries. Subfolders
    // are not entered.
    QByteArray bankBytes(int bank) const
    {
        QByteArray all;
        for (const QString& name : QDir(bankFolder(bank)).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            QFile f(bankFolder(bank) + u'/' + name);
            if (f.open(QIODevice::ReadOnly))
                all += name.toUtf8() + ':' + f.readAll();
        }
        return all;
    }
};

// ---- the transport caption keeps to the loaded loop ----

TEST(WindowCaption, NamesTheLoadedLoopWhateverIsSelectedAfterEndStopAndRescan)
{
    // Follows one loop through its life: nothing loaded, playing, another row selected, ended,
    // stopped, rescanned, unplugged. The steps build on each other, so their order matters.
    TrialWindow app;
    ASSERT_TRUE(app.connected());
    app.select(2);
    EXPECT_EQ(app.caption(), QStringLiteral("00:00")) << "nothing loaded yet: no bank named";
    EXPECT_EQ(app.table()->playingRow(), -1);

    QTest::mouseDClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(4, 1));
    app.clock.advance(1000);
    EXPECT_EQ(app.caption(), QStringLiteral("BANK4 · 00:01 / 00:02"));
    EXPECT_EQ(app.table()->playingRow(), 4) << "the playing row is marked";
    EXPECT_EQ(app.table()->playState(), BankTableView::PlayState::Playing);

    // Selecting another bank, empty or not, does not move the caption.
    for (int row : { 5, 2 }) {
        app.select(row);
        EXPECT_EQ(app.caption(), QStringLiteral("BANK4 · 00:01 / 00:02")) << row;
    }
    // The loop ends: still BANK4, its own position against its own length.
    app.clock.advance(1500);
    // 1000 ms and 1500 ms make 2.5 s, past the length shown as 00:02, so the player must be gone.
    ASSERT_TRUE(testsupport::waitUntil([&] { return app.view()->transport()->loopPlayer() == nullptr; }));
    // The position is left open here; the bank in front and the length behind are what must
    // survive the end.
    EXPECT_TRUE(app.caption().startsWith(QStringLiteral("BANK4 · "))) << app.caption().toStdString();
    EXPECT_TRUE(app.caption().endsWith(QStringLiteral(" / 00:02"))) << app.caption().toStdString();
    EXPECT_EQ(app.table()->playingRow(), -1) << "nothing plays any more";

    // Stop keeps its "0.00", and the bank it concerns; so does a rescan.
    QTest::mouseClick(app.view()->stopButton(), Qt::LeftButton);
    EXPECT_EQ(app.caption(), QStringLiteral("BANK4 · 0.00 / 00:02"));
    app.view()->getModleNotification();
    EXPECT_EQ(app.caption(), QStringLiteral("BANK4 · 0.00 / 00:02"));

    // The pedal goes: no bank is loaded any more.
    app.watcher.unplug();
    ASSERT_TRUE(testsupport::waitUntil([&] { return app.rows() == 0; }));
    // The "0.00" left by Stop stays, while the bank's name and the length drop out with the pedal.
    EXPECT_EQ(app.caption(), QStringLiteral("0.00"));
}

// ---- keyboard traps ----

TEST(WindowKeyboardTraps, FirstDownInAFreshTableSelectsTheFirstBank)
{
    TrialWindow app;
    ASSERT_TRUE(app.connected());
    ASSERT_EQ(app.selectedRow(), -1);
    // keyClick below sends its key straight to the table whatever has the focus, so this check is
    // what shows that a real key press would arrive there.
    ASSERT_EQ(QApplication::focusWidget(), app.table()) << "the window opens with the keyboard in the table";
    QTest::keyClick(app.table(), Qt::Key_Down);
    EXPECT_EQ(app.selectedRow(), 0);
    QTest::keyClick(app.table(), Qt::Key_Down);
    EXPECT_EQ(app.selectedRow(), 1);
}

TEST(WindowKeyboardTraps, ShiftF10OpensTheRowMenuOfTheKeyboardsRow)
{
    TrialWindow app;
    ASSERT_TRUE(app.connected());
    app.select(4);
    app.table()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(app.table(), Qt::Key_F10, Qt::ShiftModifier);
    QMenu* menu = nullptr;
    // The menu is looked up again on each poll, because it may not exist yet when the key press
    // returns.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        menu = app.view()->findChild<QMenu*>(QStringLiteral("bankRowMenu"));
        return menu && menu->isVisible();
    }));
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("&Play"));
    EXPECT_TRUE(menu->actions().first()->isEnabled()) << "BANK4 holds a loop";
    menu->close();
}

TEST(WindowKeyboardTraps, AfterAPanelOrThePopoverSpaceIsPlayPauseAgain)
{
    TrialWindow app;
    ASSERT_TRUE(app.connected());
    app.select(4);
    app.table()->setFocus(Qt::TabFocusReason);

    // A click on Import, the panel answered with Cancel.
    QTest::mouseClick(app.view()->importButton(), Qt::LeftButton);
    // No answer was queued in panelAnswers, which here stands for Cancel. The panel is still
    // counted, and the count is used again at the end.
    ASSERT_EQ(app.dialogs.openPanels.size(), 1);
    EXPECT_EQ(QApplication::focusWidget(), app.table());

    // A whole import: the popover takes the keyboard and gives it back.
    const QString source = app.dir.filePath(QStringLiteral("Short.wav"));
    ASSERT_TRUE(testsupport::writeSound(
        source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, testsupport::sine(220.0, 0.5, 44100, 0.5, 1)));
    // Both answers are queued before the click, since the import asks for them on its way: first
    // the file, then whether to replace the loop.
    app.dialogs.panelAnswers.push_back({ true, source });
    app.dialogs.alertAnswers.push_back(1); // Replace: BANK4 holds a loop
    QTest::mouseClick(app.view()->importButton(), Qt::LeftButton);
    // The note that starts with "Imported" marks the end of the work, which goes on after the
    // click has returned. The focus is checked after that, once the popover has had its turn.
    ASSERT_TRUE(testsupport::waitUntil([&] { return app.noteText().startsWith(QStringLiteral("Imported")); }, 15000));
    EXPECT_EQ(QApplication::focusWidget(), app.table());

    // The key goes to whatever holds the focus, not to the table by name. Had the Import button
    // kept the focus, Space would press it and a third panel would be counted below.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(app.view()->pauseButtonTag(), Transport::kPlayingTag) << "Space played the selected bank";
    EXPECT_EQ(app.dialogs.openPanels.size(), 2) << "and opened no third panel";
}

// ---- the import popover ----

TEST(WindowImportPopover, ReadableOnTheDarkLook)
{
    // The popover is given the addresses of content and center. They are declared before it and so
    // are destroyed after it.
    ContentViewController content;
    NotificationCenter center;
    QWidget window;
    window.resize(700, 500);
    auto* anchor = new QWidget(&window);
    anchor->setGeometry(300, 50, 350, 400);
    SpinnerPopover popover(&content, &center);
    popover.setAnimationDuration(1);
    window.show();
    popover.showRelativeTo(anchor);
    // A picture taken during the animation could show an in-between state, so its end is awaited
    // even though the duration is set to 1.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !popover.isAnimating() && content.view()->isVisible(); }));
    // Gives the percentage label some text, so there is something to measure.
    content.setProgress(42);
    QCoreApplication::processEvents();
    const QImage shot = popover.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const struct {
        const char* name;
        QWidget* widget;
    } parts[] = { { "percentage", content.progressLabel() }, { "Cancel", content.cancelButton() } };
    for (const auto& part : parts) {
        SCOPED_TRACE(part.name);
        ASSERT_TRUE(part.widget->isVisible());
        // Three pixels off each side keep a part's border from being taken for its text or
        // background.
        const QRect area
            = QRect(part.widget->mapTo(&popover, QPoint(0, 0)), part.widget->size()).adjusted(3, 3, -3, -3);
        EXPECT_GE(renderedContrast(shot, area), 4.5);
    }
    // The contrast ratio runs from 1 for equal colours to 21 for black on white. A value below 2
    // therefore means the bubble is nearly as dark as the window, where a light bubble would give
    // a much higher one.
    EXPECT_LT(AppLook::contrast(SpinnerPopover::bubbleColor(), AppLook::window()), 2.0) << "a dark bubble";
}

enum class CancelBy { Button, Escape };
class WindowImportCancel : public ::testing::TestWithParam<CancelBy> { };

// Holds the import at its Prepared step, cancels it by button or by key, lets it go on and then
// compares the bank with its bytes from before. The hold makes the cancel arrive at the same point
// in every run, however fast the import is.
TEST_P(WindowImportCancel, StopsTheImportAndLeavesTheBankAsItWas)
{
    TrialWindow app;
    ASSERT_TRUE(app.connected());
    const QString source = app.dir.filePath(QStringLiteral("New Loop.wav"));
    ASSERT_TRUE(testsupport::writeSound(
        source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, testsupport::sine(330.0, 0.5, 44100, 1.0, 1)));
    const QByteArray before = app.bankBytes(4);
    ASSERT_FALSE(before.isEmpty());

    // The work waits once its bank is prepared, until the person has cancelled.
    std::atomic<bool> prepared { false };
    // Both flags are atomic because the hook loops in the import's thread while the test goes on
    // in its own: the hook sets prepared and reads release, the test does the reverse.
    std::atomic<bool> release { false };
    app.view()->transfer()->setBankWriterHook([&](BankWriter::Step step) {
        if (step != BankWriter::Step::Prepared)
            return;
        prepared = true;
        // The wait is bounded, 1000 times 10 ms or about 10 s, so a test that stops before setting
        // release does not leave the import hanging for good.
        for (int i = 0; i < 1000 && !release; ++i)
            QThread::msleep(10);
    });
    app.select(4);
    app.dialogs.panelAnswers.push_back({ true, source });
    app.dialogs.alertAnswers.push_back(1); // Replace: BANK4 holds a loop
    QTest::mouseClick(app.view()->importButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return prepared.load(); }, 15000));
    // The one alert so far is the Replace question. It is cleared so that the later checks for an
    // empty list catch any new alert.
    ASSERT_EQ(app.dialogs.alerts.size(), 1);
    app.dialogs.alerts.clear();

    // A second Import meanwhile is off, and says why; a click on it starts nothing.
    EXPECT_FALSE(app.view()->importButton()->isEnabled());
    EXPECT_EQ(app.view()->importButton()->toolTip(), QStringLiteral("Busy: importing into BANK4"));
    app.view()->importButton()->click();
    EXPECT_TRUE(app.dialogs.alerts.isEmpty());

    // A QPointer turns null when the popover is deleted, so the check after the cancel holds
    // whether it was hidden or destroyed.
    const QPointer<SpinnerPopover> popover = app.view()->popover();
    ASSERT_TRUE(popover && popover->isVisible());
    // Escape is sent to the widget with the focus, so that case also needs the popover to have
    // taken the keyboard.
    if (GetParam() == CancelBy::Button)
        QTest::mouseClick(popover->contentViewController()->cancelButton(), Qt::LeftButton);
    else
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // Released after the cancel, so the request is already in place when the work moves on from
    // Prepared.
    release = true;
    // The bank's bytes are compared once the transfer is no longer busy; earlier, the work could
    // still be writing or undoing.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !app.view()->transfer()->isBusy(); }, 15000));
    EXPECT_FALSE(popover && popover->isVisible());
    EXPECT_TRUE(app.dialogs.alerts.isEmpty())
        << "a cancel is no failure: " << app.dialogs.texts().join(u'|').toStdString();
    EXPECT_EQ(app.noteText(), QStringLiteral("Import cancelled \u2014 BANK4 was not changed."));
    EXPECT_EQ(app.bankBytes(4), before);
    // The rescan comes first, so that the name checked is not merely the one the table showed
    // before the import.
    app.view()->getModleNotification();
    EXPECT_EQ(app.table()->model()->index(4, 0).data().toString(), QStringLiteral("Arpeggio"));
}

INSTANTIATE_TEST_SUITE_P(By, WindowImportCancel, ::testing::Values(CancelBy::Button, CancelBy::Escape),
    [](const ::testing::TestParamInfo<CancelBy>& info) {
        // The returned text becomes part of the test's name, where googletest accepts letters,
        // digits and underscores, hence no spaces.
        return std::string(info.param == CancelBy::Button ? "CancelButton" : "EscapeKey");
    });

// ---- empty selections and empty banks ----

struct RefusalCase {
    const char* name;
    int row; // -1: nothing selected
    // The user's action that has to be refused; it runs after the row has been selected.
    std::function<void(TrialWindow&)> act;
    QString text;
    QString detail;
};

class WindowRefusal : public ::testing::TestWithParam<RefusalCase> { };

// Each case makes one refused action and expects one alert, with a general sentence as its text
// and the cause as its detail, and no file panel before it.
TEST_P(WindowRefusal, KeepsTheTextAndTellsTheCause)
{
    const RefusalCase& c = GetParam();
    TrialWindow app;
    ASSERT_TRUE(app.connected());
    // With -1 the table keeps its initial state. The double-click case uses -1 as well, because
    // its action picks the row itself.
    if (c.row >= 0)
        app.select(c.row);
    c.act(app);
    // The count is asserted, not just expected, because first() on an empty list is not allowed.
    ASSERT_EQ(app.dialogs.alerts.size(), 1);
    EXPECT_EQ(app.dialogs.alerts.first().informativeText, c.text);
    EXPECT_EQ(app.dialogs.alerts.first().detailText, c.detail);
    EXPECT_TRUE(app.dialogs.openPanels.isEmpty() && app.dialogs.savePanels.isEmpty()) << "no panel opened";
}

// kSelect and kCannotPlay are the general sentences; kFirst is the cause shared by the three cases
// without a selection.
const QString kSelect = QStringLiteral("Please select a folder.");
const QString kCannotPlay = QStringLiteral("Cannot play the audio file. Please select the correct audio file.");
const QString kFirst = QStringLiteral("Select a bank in the table first.");

// The empty-bank export calls exportSingle() directly: the Export button is disabled for such a
// bank, and click() does nothing on a disabled button.
INSTANTIATE_TEST_SUITE_P(Cases, WindowRefusal,
    ::testing::Values(RefusalCase { "ImportWithoutSelection", -1,
                          [](TrialWindow& a) { a.view()->importButton()->click(); }, kSelect, kFirst },
        RefusalCase {
            "ExportWithoutSelection", -1, [](TrialWindow& a) { a.view()->exportButton()->click(); }, kSelect, kFirst },
        RefusalCase {
            "PlayWithoutSelection", -1, [](TrialWindow& a) { a.view()->pauseButton()->click(); }, kCannotPlay, kFirst },
        RefusalCase { "DoubleClickOnAnEmptyBank", -1,
            [](TrialWindow& a) { QTest::mouseDClick(a.table()->viewport(), Qt::LeftButton, {}, a.cell(5, 1)); },
            kCannotPlay, QStringLiteral("BANK5 holds no loop yet \u2014 import one first.") },
        RefusalCase { "ExportOfAnEmptyBankBeforeTheSavePanel", 5,
            [](TrialWindow& a) { a.view()->transfer()->exportSingle(); }, TrackTransfer::kNothingToExportMessage,
            QStringLiteral("BANK5 holds no loop yet \u2014 import one first.") }),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// The buttons, the window's actions and the row menu must agree on whether a bank holds a loop.
// Import stays on in either case, since an empty bank is a fit target for it.
TEST(WindowEmptyBank, PlayAndExportAreOffForABankWithoutALoop)
{
    TrialWindow app;
    ASSERT_TRUE(app.connected());
    WindowActions* actions = app.companions().actions();
    const struct {
        int row;
        bool holdsLoop;
    } rows[] = { { 5, false }, { 4, true }, { 3, false }, { 0, true } };
    // The rows alternate between empty and filled, so each selection has to change the state left
    // by the one before.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        app.select(r.row);
        EXPECT_EQ(app.view()->pauseButton()->isEnabled(), r.holdsLoop);
        EXPECT_EQ(app.view()->exportButton()->isEnabled(), r.holdsLoop);
        EXPECT_EQ(actions->playPauseAction()->isEnabled(), r.holdsLoop);
        EXPECT_EQ(actions->exportAction()->isEnabled(), r.holdsLoop);
        EXPECT_TRUE(app.view()->importButton()->isEnabled());
        // The menu from rowMenu belongs to the caller; the unique_ptr deletes it at the end of
        // each pass.
        std::unique_ptr<QMenu> menu(app.companions().rowMenu(r.row));
        // Keyed by the text without its "&" mnemonic mark. value() gives false for a missing key,
        // so a renamed Play entry would go unnoticed on the empty rows but fail on rows 4 and 0.
        QMap<QString, bool> enabled;
        for (QAction* a : menu->actions())
            enabled[QString(a->text()).remove(u'&')] = a->isEnabled();
        EXPECT_EQ(enabled.value(QStringLiteral("Play")), r.holdsLoop);
        EXPECT_EQ(enabled.value(QStringLiteral("Export…")), r.holdsLoop);
        EXPECT_TRUE(enabled.value(QStringLiteral("Import into This Bank…")));
    }
    // A playing loop can still be paused from an empty bank's row.
    QTest::mouseDClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(4, 1));
    // Row 5 is empty, yet Pause stays on because BANK4 is playing. Once paused, the selected row
    // decides again and the button goes off.
    app.select(5);
    EXPECT_TRUE(app.view()->pauseButton()->isEnabled());
    app.view()->pauseButton()->click();
    EXPECT_EQ(app.view()->pauseButtonTag(), Transport::kNotPlayingTag);
    EXPECT_FALSE(app.view()->pauseButton()->isEnabled());
}

// ---- a pedal gone from under the window ----

TEST(WindowPedalGone, PlaySaysThePedalWasDisconnected)
{
    TrialWindow app;
    ASSERT_TRUE(app.connected());
    const QString root = app.watcher.volume().root();
    // The volume vanishes before the window has heard of it.
    ASSERT_TRUE(QDir(root).rename(root, root + QStringLiteral(".gone")));
    // A double click starts playback directly, so the missing volume is met by the play path
    // itself.
    QTest::mouseDClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(4, 1));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !app.noteText().isEmpty(); }));
    EXPECT_TRUE(app.noteText().contains(QStringLiteral("the pedal was disconnected"))) << app.noteText().toStdString();
    EXPECT_FALSE(app.noteText().contains(app.dir.path())) << "no internal path";
    // Play reports the lost pedal in the note over the table, while an import or export reports it
    // in an alert.
    EXPECT_TRUE(app.dialogs.alerts.isEmpty());
}

TEST(WindowPedalGone, ImportSaysThePedalWasDisconnectedAndTheBankUnchanged)
{
    TrialWindow app;
    ASSERT_TRUE(app.connected());
    const QString source = app.dir.filePath(QStringLiteral("New Loop.wav"));
    ASSERT_TRUE(testsupport::writeSound(
        source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, testsupport::sine(330.0, 0.5, 44100, 0.5, 1)));
    const QString root = app.watcher.volume().root();
    // Pulled while the import runs, before the window has heard of it.
    app.view()->transfer()->setBankWriterHook([root](BankWriter::Step step) {
        // The volume is deleted at Prepared, when the import is already under way, so the failure
        // comes from the work itself and not from a check made before it.
        if (step == BankWriter::Step::Prepared)
            QDir(root).removeRecursively();
    });
    // BANK3 holds no loop, so no Replace question comes up and the first alert is the failure
    // itself.
    app.select(3);
    app.dialogs.panelAnswers.push_back({ true, source });
    QTest::mouseClick(app.view()->importButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !app.dialogs.alerts.isEmpty(); }, 15000));
    const auto& alert = app.dialogs.alerts.first();
    EXPECT_EQ(alert.informativeText, TrackTransfer::kImportFailedMessage);
    EXPECT_EQ(alert.detailText, TrackTransfer::disconnectedCause(QStringLiteral("BANK3")));
    EXPECT_FALSE(alert.detailText.contains(u'/')) << "no internal path";
}

TEST(WindowPedalGone, ImportAndExportSayItBeforeAnyPanel)
{
    TrialWindow app;
    ASSERT_TRUE(app.connected());
    // BANK4 holds a loop, so Import and Export are both enabled; click() on a disabled button
    // would do nothing and the alerts would be missing.
    app.select(4);
    const QString root = app.watcher.volume().root();
    ASSERT_TRUE(QDir(root).rename(root, root + QStringLiteral(".gone")));
    // At once, before the window has heard of it.
    app.view()->importButton()->click();
    app.view()->exportButton()->click();
    // The alerts lie in the order of the clicks, import at 0 and export at 1.
    ASSERT_EQ(app.dialogs.alerts.size(), 2);
    EXPECT_EQ(app.dialogs.alerts.at(0).informativeText, TrackTransfer::kImportFailedMessage);
    EXPECT_EQ(app.dialogs.alerts.at(1).informativeText, TrackTransfer::kExportFailedMessage);
    for (const auto& alert : app.dialogs.alerts)
        EXPECT_EQ(alert.detailText, TrackTransfer::disconnectedCause(QStringLiteral("BANK4")));
    EXPECT_TRUE(app.dialogs.openPanels.isEmpty() && app.dialogs.savePanels.isEmpty());
}

TEST(WindowNotes, ALongNoteWrapsInsideTheTable)
{
    TrialWindow app;
    ASSERT_TRUE(app.connected());
    // Twelve times 18 characters make 216, meant to be too long for one line.
    app.companions().notes()->tell(QStringLiteral("Playback stopped: ").repeated(12));
    QLabel* note = app.companions().notes()->note();
    ASSERT_TRUE(note && note->isVisible());
    // geometry() is in the coordinates of the note's parent, so this comparison needs that parent
    // and the table to share their origin.
    const QRect inside = app.table()->rect();
    EXPECT_TRUE(inside.contains(note->geometry())) << "not cut at the table's edges";
    // heightForWidth gives the height the wrapped text needs at the present width; a smaller note
    // would cut off its last lines.
    EXPECT_GE(note->height(), note->heightForWidth(note->width())) << "every line shown";

    // A note that fits on one line keeps to one line.
    app.companions().notes()->tell(QStringLiteral("Imported ‘LongSong’ into BANK4"));
    // The limit lies between one line and two. With a line spacing of 16 it is 24 + 16 = 40, where
    // one padded line takes 32 and two take 48.
    EXPECT_LT(note->height(), note->fontMetrics().lineSpacing() * 3 / 2 + 16) << "padding of 8 above and below";
}

// ---- the rename rule shown while it acts ----

TEST(WindowRenameRule, ShownBesideTheEditorWhenAKeyIsRefused)
{
    TrialWindow app;
    ASSERT_TRUE(app.connected());
    app.select(2);
    app.table()->setFocus();
    QTest::keyClick(app.table(), Qt::Key_F2);
    auto* editor = app.table()->findChild<DeviceNameTextField*>();
    ASSERT_TRUE(editor);
    QTest::keyClick(editor, Qt::Key_A);
    // ruleNote() may be null or hidden before the first refusal, and either is accepted.
    EXPECT_FALSE(editor->ruleNote() && editor->ruleNote()->isVisible()) << "an allowed key shows nothing";
    // Taken after the allowed key, so the comparison shows that the minus alone is undone and the
    // "a" stays.
    const QString kept = editor->text();
    QTest::keyClick(editor, Qt::Key_Minus);
    EXPECT_EQ(editor->text(), kept) << "the rule still undoes the key";
    ASSERT_TRUE(editor->ruleNote());
    EXPECT_TRUE(editor->ruleNote()->isVisible());
    EXPECT_EQ(static_cast<QLabel*>(editor->ruleNote())->text(), DeviceNameTextField::kRuleText);
    // The two rectangles can be compared as they are if field and note have the same parent.
    const QRect field = editor->geometry();
    const QRect note = editor->ruleNote()->geometry();
    // bottom() is the last row inside a QRect, so the strict comparisons mean that the two share
    // no row of pixels.
    EXPECT_TRUE(note.top() > field.bottom() || note.bottom() < field.top()) << "beside, not over the field";
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(editor->ruleNote() && editor->ruleNote()->isVisible());
}

// ---- a window that fits the screen ----

struct FitCase {
    const char* name;
    // wanted and expected are the content's rectangles without the frame; available is the part of
    // the screen that content and frame together may use.
    QRect wanted;
    QRect available;
    QRect expected;
};
class WindowFit : public ::testing::TestWithParam<FitCase> { };

TEST_P(WindowFit, ContentAndFrameLieInsideTheAvailableArea)
{
    const FitCase& c = GetParam();
    // The expected values split this into 4 pixels at the left, right and bottom and 32 at the top
    // for the title bar.
    const QSize frame(8, 36);
    EXPECT_EQ(WindowPlacement::fitted(c.wanted, c.available, frame), c.expected);
}

// In the first case the screen is 800x500 logical pixels and the panel takes 12, leaving 488 rows.
// Less the frame that is 792x452, placed at x 0 + 4 and y 12 + 32. In the second the size fits and
// only the place is moved: x is 1280 - 4 - 1100 = 176 and y is 800 - 4 - 700 = 96. The third
// already fits and must come back unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, WindowFit,
    ::testing::Values(
        // 1600x1000 at scale 2, a panel of 24 at the top.
        FitCase { "FirstSizeAtScaleTwo", QRect(0, 0, 980, 660), QRect(0, 12, 800, 488), QRect(4, 44, 792, 452) },
        FitCase { "RememberedOnALargerScreen", QRect(1500, 900, 1100, 700), QRect(0, 0, 1280, 800),
            QRect(176, 96, 1100, 700) },
        FitCase { "AlreadyInside", QRect(100, 100, 600, 400), QRect(0, 0, 1280, 800), QRect(100, 100, 600, 400) }),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

TEST(WindowFitScreen, TheFirstWindowFitsTheScreenItOpensOn)
{
    // The services are declared before the program that uses them, and so outlive it.
    DemoServices s;
    AppWindow program { s.services() };
    program.load();
    QMainWindow& window = program.window();
    window.show();
    QCoreApplication::processEvents();
    const QRect available = window.screen()->availableGeometry();
    // On a screen wider than the first size, a window that was never fitted could pass as well, so
    // the test insists on a small one.
    ASSERT_LT(available.width(), 980) << "the test screen is smaller than the first size";
    EXPECT_TRUE(available.contains(window.geometry())) << "content on the screen";
    // geometry() leaves out the window's frame, so the allowance for it is added before comparing
    // with the screen's height.
    EXPECT_LE(window.height() + WindowPlacement::kFrameAllowance.height(), available.height());
}

} // namespace
