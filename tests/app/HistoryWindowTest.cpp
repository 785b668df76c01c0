// Edit → Undo / Redo, the History window and the history's Preferences, as the window offers
// them: real menus and keys on the demo pedal's volume, the history in a scratch
// XDG_DATA_HOME, so what a change keeps is on disk exactly where the program keeps it.
#include "app/HistoryWindow.h"

#include "DemoWindow.h"
#include "TestSupport.h"
#include "app/DeviceViewCompanions.h"
#include "app/HistoryFlows.h"
#include "app/LibraryFlows.h"
#include "app/PedalWork.h"
#include "app/PreferencesDialog.h"
#include "library/BankHistory.h"
#include "transfer/TrackTransfer.h"
#include "ui/NewBGColorButton.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <optional>

namespace {

using testsupport::readAll;
using testsupport::waitUntil;

// The history goes under XDG_DATA_HOME; each case gets its own, set before the window exists.
struct ScratchDataHome {
    // Members are initialised before the constructor body runs, so `was` and `had` read the
    // variable while it still has its old value.
    QTemporaryDir home;
    QByteArray was = qgetenv("XDG_DATA_HOME");
    // Kept apart from `was` because qgetenv gives an empty array both for an unset variable and
    // for one set to nothing, and the two are restored differently.
    bool had = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    ScratchDataHome() { qputenv("XDG_DATA_HOME", home.path().toLocal8Bit()); }
    // The body runs before the members are destroyed, so the variable no longer points at `home`
    // by the time that folder is deleted.
    ~ScratchDataHome()
    {
        if (had)
            qputenv("XDG_DATA_HOME", was);
        else
            qunsetenv("XDG_DATA_HOME");
    }
};

// What the history window tests look at, on any window.
struct Look {
    static QString name(const BankTableView* table, int row)
    {
        return table->model()->index(row, BankTableModel::NameColumn).data().toString();
    }
    // Everything a bank keeps, as bytes: its loop, record and block map.
    static QByteArray bankBytes(const QString& folder, int bank)
    {
        // The folder and the number are passed separately and must mean the same bank, since the
        // number only picks the BANK%1.INF to read. The '|' marks where one file ends and the next
        // begins, so a bank with an empty loop gives bytes that start with '|'.
        return readAll(folder + QStringLiteral("/LOOPER.WAV")) + '|'
            + readAll(folder + QStringLiteral("/BANK%1.INF").arg(bank)) + '|'
            + readAll(folder + QStringLiteral("/SYS.SYS"));
    }
};

// The order of the bases matters: ScratchDataHome is constructed first, so the variable is set
// before DemoWindow builds its window, and it is destroyed last, after the window has gone.
// Swapped, the window would start with the real data folder.
struct HistoryApp : ScratchDataHome, DemoWindow {
    HistoryApp()
    {
        // Shortcuts reach only the active window, so the key tests would do nothing without this
        // wait. The check is an EXPECT because a gtest ASSERT returns from the function and cannot
        // be used in a constructor.
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    HistoryFlows* flows() const { return view()->companions()->history(); }
    QAction* undo() const { return flows()->undoAction(); }
    QAction* redo() const { return flows()->redoAction(); }
    QString name(int row) const { return Look::name(table(), row); }
    QByteArray bankBytes(int bank) const { return Look::bankBytes(bankFolder(bank), bank); }
    QString loop(int bank) const { return bankFolder(bank) + QStringLiteral("/LOOPER.WAV"); }
    // True when the history, the transfer and the library all have no work running. It is true
    // before a piece of work starts as well, so the waits pair it with the name expected in the
    // table.
    bool idle() const
    {
        return !flows()->isBusy() && !view()->transfer()->isBusy() && !view()->companions()->library()->isBusy();
    }
    // The tests expect the bank to take its name from the file name without the extension: "New
    // Bass.wav" shows up as "New Bass".
    QString pedalFile(const QString& fileName, double seconds)
    {
        const QString path = dir.filePath(fileName);
        EXPECT_TRUE(testsupport::writePedalWav(path, seconds, 220.0));
        return path;
    }
    // Imports `file` into the bank at `row` through the Import button, agreeing to replace.
    bool importInto(int row, const QString& file, const QString& shownName)
    {
        // The click selects the row, and the Import button then works on the selected bank. The
        // panel's answer has to be queued before the button opens the panel.
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cell(row, 2));
        dialogs.panelAnswers.push_back({ true, file });
        // An answer is queued only when the bank has a loop record, because an empty bank is
        // imported into without a question. A needless 1 would stay in the queue and could answer
        // a later question with Replace.
        if (view()->bankModel()->modelNumberArray().at(static_cast<size_t>(row)).musicDicInfor)
            dialogs.alertAnswers.push_back(1); // Replace
        QTest::mouseClick(view()->importButton(), Qt::LeftButton);
        return waitUntil([&] { return name(row) == shownName && idle(); }, 15000);
    }
    QMenu* editMenu() const { return window.menuBar()->findChild<QMenu*>(QStringLiteral("editMenu")); }
};

// Demo pedal: BANK1 holds "Bass Line", BANK3 is empty.

TEST(UndoWindow, CtrlZPutsTheReplacedLoopBackByteForByteAndCtrlShiftZBringsTheImportBack)
{
    HistoryApp app;
    ASSERT_TRUE(app.connected());
    // Taken before the import, so the undo is compared with the real starting bytes; `imported`
    // further down does the same for the redo.
    const QByteArray before = app.bankBytes(1);
    const QString file = app.pedalFile(QStringLiteral("New Bass.wav"), 1.0);
    ASSERT_TRUE(app.importInto(1, file, QStringLiteral("New Bass"))) << app.dialogs.texts().join(u'|').toStdString();
    const QByteArray imported = app.bankBytes(1);

    ASSERT_TRUE(app.undo()->isEnabled()) << app.undo()->toolTip().toStdString();
    EXPECT_EQ(app.undo()->text(), QStringLiteral("&Undo Import into BANK1"));
    EXPECT_FALSE(app.redo()->isEnabled());
    // The key goes to the window and not to the action, so the shortcut itself is tested along
    // with the undo.
    QTest::keyClick(&app.window, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return app.name(1) == QStringLiteral("Bass Line") && app.idle(); }, 15000))
        << app.dialogs.texts().join(u'|').toStdString();
    EXPECT_EQ(app.bankBytes(1), before) << "the loop, its record and the block map as they were";
    EXPECT_EQ(app.redo()->text(), QStringLiteral("&Redo Import into BANK1"));
    EXPECT_TRUE(app.redo()->isEnabled()) << app.redo()->toolTip().toStdString();

    QTest::keyClick(&app.window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([&] { return app.name(1) == QStringLiteral("New Bass") && app.idle(); }, 15000));
    // Redo must give the very bytes the import left, including the record and the block map, and
    // not merely a bank with the same name.
    EXPECT_EQ(app.bankBytes(1), imported);
    EXPECT_TRUE(app.dialogs.alerts.size() == 1)
        << "only the replace question: " << app.dialogs.texts().join(u'|').toStdString();
}

// Goes through three states: no history yet, something to undo, and something to undo while
// another part of the program holds the pedal. Each disabled state must give its own reason in the
// tooltip.
TEST(UndoWindow, IsOffWithItsReasonWhileThereIsNothingToUndoOrOtherWorkHoldsThePedal)
{
    HistoryApp app;
    ASSERT_TRUE(app.connected());
    ASSERT_NE(app.editMenu(), nullptr);
    EXPECT_TRUE(app.editMenu()->actions().contains(app.undo()));
    EXPECT_FALSE(app.undo()->isEnabled());
    EXPECT_EQ(app.undo()->toolTip(), QStringLiteral("There is nothing to undo on this pedal."));
    EXPECT_EQ(app.undo()->text(), QStringLiteral("&Undo"));

    // BANK3 is empty, so importInto queues no Replace answer here.
    ASSERT_TRUE(app.importInto(3, app.pedalFile(QStringLiteral("Drum Fill.wav"), 0.5), QStringLiteral("Drum Fill")));
    EXPECT_TRUE(app.undo()->isEnabled());
    const QByteArray imported = app.bankBytes(3);

    {
        // The hold lives only in this block. Its text becomes the tooltip of the disabled action,
        // and leaving the block releases it, which is what lets the check after the block find
        // Undo enabled again.
        PedalWork::Hold hold
            = app.view()->pedalWork()->acquire(PedalWork::Kind::Library, QStringLiteral("Busy: testing"));
        ASSERT_TRUE(hold);
        EXPECT_FALSE(app.undo()->isEnabled());
        EXPECT_EQ(app.undo()->toolTip(), QStringLiteral("Busy: testing"));
        EXPECT_EQ(app.undo()->text(), QStringLiteral("&Undo Import into BANK3")) << "still says what waits";
        // The flow itself refuses too (a shortcut that comes anyway).
        app.flows()->undo();
        // Gives anything the refused call might have queued a chance to run before the bank is
        // compared.
        QCoreApplication::processEvents();
        EXPECT_TRUE(app.idle());
        EXPECT_EQ(app.bankBytes(3), imported);
    }
    EXPECT_TRUE(app.undo()->isEnabled());
    // An action without a tooltip shows its text as one: the status tip tells no reason.
    EXPECT_TRUE(app.undo()->statusTip().isEmpty()) << app.undo()->statusTip().toStdString();
}

TEST(UndoWindow, RefusesWithTheCauseWhenTheBankWasChangedOutsideBrumo)
{
    HistoryApp app;
    ASSERT_TRUE(app.connected());
    ASSERT_TRUE(app.importInto(1, app.pedalFile(QStringLiteral("New Bass.wav"), 1.0), QStringLiteral("New Bass")));
    // The pedal records over the loop: a longer file, not written by Brumo, before any rescan.
    ASSERT_TRUE(testsupport::writePedalWav(app.loop(1), 2.0, 660.0));
    // Read after the outside write, so the last comparison proves that the refusal keeps the newer
    // recording, not the imported loop.
    const QByteArray recorded = app.bankBytes(1);

    // Called directly and checked without a wait, so the refusal has to be raised within this
    // call. Of the two alerts expected, the first is the import's replace question and the second
    // is the refusal.
    app.flows()->undo();
    ASSERT_EQ(app.dialogs.alerts.size(), 2);
    EXPECT_EQ(app.dialogs.alerts.last().informativeText, QStringLiteral("Nothing was undone."));
    EXPECT_TRUE(app.dialogs.alerts.last().detailText.contains(QStringLiteral("BANK1")))
        << app.dialogs.alerts.last().detailText.toStdString();
    EXPECT_TRUE(app.idle());
    EXPECT_EQ(app.bankBytes(1), recorded);
    // Before the refusal the program had not noticed the outside change. Now the action is off and
    // its tooltip repeats the detail text of the box.
    EXPECT_FALSE(app.undo()->isEnabled()) << "worded again with the refusal";
    EXPECT_EQ(app.undo()->toolTip(), app.dialogs.alerts.last().detailText);
}

// The program started again: a new window over the same pedal and the same history on disk.
struct Session {
    // Members are initialised in the order they are declared, so the folder exists before
    // `watcher` is made. `program` comes last because it is handed the others; it is therefore
    // also destroyed first, while they are still alive.
    bool made; // the pedal's folder, before anything watches it
    NotificationCenter center;
    ConnectionState state;
    ScriptedDialogs dialogs;
    RecordingUrlOpener urls;
    ManualTimerFactory timers;
    AudioClock clock;
    SimDiskWatcher watcher;
    NullHidLink hid;
    AppWindow program;

    // The settings belong to the caller and must outlive the session. Passing the same settings,
    // pedal and scratch folder to a second Session is what makes it a restart and not a fresh
    // installation.
    Session(QSettings& settings, const QString& pedal, const QString& scratch)
        : made(SimPedalVolume(pedal).ensureCreated())
        , watcher(SimPedalVolume(pedal))
        , program({ settings, center, state, dialogs, timers, urls, watcher, hid, clock.factory(), {},
              { scratch + QStringLiteral("/documents"), scratch + QStringLiteral("/resources") } })
    {
        program.load();
        program.window().show();
    }
    BankTableView* table() { return program.deviceView()->tableView(); }
    HistoryFlows* flows() { return program.deviceView()->companions()->history(); }
};

TEST(UndoRestart, ANewWindowStillOffersTheUndoAndItsHistoryListsTheChange)
{
    // Has to come before both sessions: they share this data folder, and through it the history on
    // disk.
    ScratchDataHome home;
    QTemporaryDir scratch;
    QSettings settings(scratch.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    // Keeps update requests on this machine, so the test does not depend on an outside server.
    settings.setValue(AppSettings::kUpdateServerBaseUrlKey, QStringLiteral("http://127.0.0.1:9"));
    AppLook::apply(*qApp);
    const QString pedal = scratch.filePath(QStringLiteral("pedal"));
    const QString bank1 = pedal + QStringLiteral("/BANK1");
    const QString file = scratch.filePath(QStringLiteral("New Bass.wav"));
    ASSERT_TRUE(testsupport::writePedalWav(file, 1.0, 220.0));
    QByteArray before;
    {
        // The block ends the first session before the second one opens the same pedal, so nothing
        // in memory can carry the undo over.
        Session first(settings, pedal, scratch.path());
        // The rows must be there before row 1 can be clicked, so the full count of 11 serves as
        // the sign that the pedal has been read.
        ASSERT_TRUE(waitUntil([&] { return first.table()->model()->rowCount() == 11; }));
        before = Look::bankBytes(bank1, 1);
        QTest::mouseClick(first.table()->viewport(), Qt::LeftButton, {},
            first.table()->visualRect(first.table()->model()->index(1, 2)).center());
        first.dialogs.panelAnswers.push_back({ true, file });
        // Index 1 is Replace; the question comes because BANK1 holds a loop.
        first.dialogs.alertAnswers.push_back(1);
        QTest::mouseClick(first.program.deviceView()->importButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil(
            [&] {
                return Look::name(first.table(), 1) == QStringLiteral("New Bass") && !first.flows()->isBusy()
                    && !first.program.deviceView()->transfer()->isBusy();
            },
            15000));
    }

    Session second(settings, pedal, scratch.path());
    ASSERT_TRUE(waitUntil([&] { return second.table()->model()->rowCount() == 11; }));
    HistoryFlows& flows = *second.flows();
    // This session has changed nothing itself, so an enabled Undo can only come from the history
    // the first one left on disk.
    EXPECT_TRUE(flows.undoAction()->isEnabled()) << flows.undoAction()->toolTip().toStdString();
    EXPECT_EQ(flows.undoAction()->text(), QStringLiteral("&Undo Import into BANK1"));

    flows.historyAction()->trigger();
    HistoryWindow* history = flows.historyWindow();
    ASSERT_NE(history, nullptr);
    ASSERT_EQ(history->list()->topLevelItemCount(), 1);
    // The row describes what the change displaced: column 3 names the old loop "Bass Line", not
    // the imported "New Bass", and column 4 gives the old loop's length.
    const QTreeWidgetItem* item = history->list()->topLevelItem(0);
    EXPECT_EQ(item->text(1), QStringLiteral("Import"));
    EXPECT_EQ(item->text(2), QStringLiteral("BANK1"));
    EXPECT_EQ(item->text(3), QStringLiteral("Bass Line"));
    EXPECT_FALSE(item->text(4).isEmpty()) << "the old loop's length";

    // The history window stays open during the undo, so the checks after the wait also show that
    // its list is refreshed in place. Newest first, the undo takes row 0 and pushes the import to
    // row 1.
    flows.undoAction()->trigger();
    ASSERT_TRUE(waitUntil(
        [&] { return Look::name(second.table(), 1) == QStringLiteral("Bass Line") && !flows.isBusy(); }, 15000))
        << second.dialogs.texts().join(u'|').toStdString();
    EXPECT_EQ(Look::bankBytes(bank1, 1), before);
    EXPECT_EQ(history->list()->topLevelItemCount(), 2) << "the list follows the undo";
    EXPECT_EQ(history->list()->topLevelItem(0)->text(1), QStringLiteral("Undo"));
}

// The values index the table in answerName, so both must keep the same order.
enum class Answer { Cancel, Escape, Replace };

// gtest takes only letters, digits and underscores in a parameter name, and each name in a suite
// must be unique. Answer::Escape has the value 1 and becomes "EscapeOrClose".
std::string answerName(const ::testing::TestParamInfo<Answer>& info)
{
    static const char* names[] = { "Cancel", "EscapeOrClose", "Replace" };
    return names[static_cast<int>(info.param)];
}

class PutBack : public ::testing::TestWithParam<Answer> { };

TEST_P(PutBack, AsksTheReplaceQuestionAndOnlyReplaceChangesTheBank)
{
    HistoryApp app;
    ASSERT_TRUE(app.connected());
    // Two snapshots, for two outcomes: `old` is what Replace must bring back, `now` is what Cancel
    // and Escape must leave alone.
    const QByteArray old = app.bankBytes(1);
    ASSERT_TRUE(app.importInto(1, app.pedalFile(QStringLiteral("New Bass.wav"), 1.0), QStringLiteral("New Bass")));
    const QByteArray now = app.bankBytes(1);
    app.flows()->historyAction()->trigger();
    HistoryWindow* history = app.flows()->historyWindow();
    ASSERT_NE(history, nullptr);
    ASSERT_EQ(history->list()->topLevelItemCount(), 1);
    history->selectRow(0);
    // Enter in the list puts nothing back.
    QTest::keyClick(history->list(), Qt::Key_Return);
    // Lets a put back that Enter might have queued show itself before the alerts are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(app.dialogs.alerts.size(), 1) << "only the import's question so far";
    EXPECT_TRUE(history->isVisible());

    switch (GetParam()) {
    case Answer::Cancel:
        app.dialogs.alertAnswers.push_back(0);
        break;
    case Answer::Replace:
        app.dialogs.alertAnswers.push_back(1);
        break;
    case Answer::Escape:
        // Runs while the box is up and answers with the button the box itself names for Escape.
        // The test thus follows the box's own choice, and the check on escapeButton below then
        // requires that choice to be 0, Cancel.
        app.dialogs.whileShown = [&](const Dialogs::Alert& a) { app.dialogs.alertAnswers.push_back(a.escapeButton); };
        break;
    }
    ASSERT_TRUE(history->putBackButton()->isEnabled()) << history->putBackButton()->toolTip().toStdString();
    QTest::mouseClick(history->putBackButton(), Qt::LeftButton);
    ASSERT_EQ(app.dialogs.alerts.size(), 2);
    const Dialogs::Alert& asked = app.dialogs.alerts.last();
    // The question names the loop that would be lost, which is the current "New Bass", not the
    // "Bass Line" about to return.
    EXPECT_EQ(asked.messageText, QStringLiteral("Replace the loop in BANK1 ‘New Bass’?"));
    EXPECT_EQ(asked.buttons, QStringList({ QStringLiteral("Cancel"), QStringLiteral("Replace") }));
    EXPECT_EQ(asked.escapeButton, 0);

    if (GetParam() == Answer::Replace) {
        ASSERT_TRUE(waitUntil([&] { return app.name(1) == QStringLiteral("Bass Line") && app.idle(); }, 15000))
            << app.dialogs.texts().join(u'|').toStdString();
        EXPECT_EQ(app.bankBytes(1), old);
        ASSERT_EQ(history->list()->topLevelItemCount(), 2) << "the put back is a change of its own";
        // The new top row holds the loop the put back displaced, so that one can be recovered in
        // turn. Undo now names the put back and no longer the import.
        EXPECT_EQ(history->list()->topLevelItem(0)->text(3), QStringLiteral("New Bass"));
        EXPECT_EQ(app.undo()->text(), QStringLiteral("&Undo Put Back into BANK1"));
    } else {
        QCoreApplication::processEvents();
        EXPECT_TRUE(app.idle()) << "nothing started";
        EXPECT_EQ(app.bankBytes(1), now);
        EXPECT_EQ(history->list()->topLevelItemCount(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PutBack, ::testing::Values(Answer::Cancel, Answer::Escape, Answer::Replace), answerName);

TEST(HistoryList, SaveAsWritesTheOldLoopAndAnEmptyBankEntryHasNothingToSave)
{
    HistoryApp app;
    ASSERT_TRUE(app.connected());
    // Read from the pedal before the import replaces it; the saved file is compared with these
    // bytes at the end.
    const QByteArray oldLoop = readAll(app.loop(1));
    ASSERT_FALSE(oldLoop.isEmpty());
    ASSERT_TRUE(app.importInto(1, app.pedalFile(QStringLiteral("New Bass.wav"), 1.0), QStringLiteral("New Bass")));
    // Imported second so that its entry is the newer one and stands at row 0, with BANK1 at row 1.
    ASSERT_TRUE(app.importInto(3, app.pedalFile(QStringLiteral("Drum Fill.wav"), 0.5), QStringLiteral("Drum Fill")));
    app.flows()->historyAction()->trigger();
    HistoryWindow* history = app.flows()->historyWindow();
    ASSERT_EQ(history->list()->topLevelItemCount(), 2);

    // Newest first: BANK3 was empty.
    history->selectRow(0);
    EXPECT_EQ(history->list()->topLevelItem(0)->text(2), QStringLiteral("BANK3"));
    EXPECT_EQ(history->list()->topLevelItem(0)->text(3), QStringLiteral("empty"));
    // The entry records that the bank was empty, so there is no old loop to write to a file.
    EXPECT_FALSE(history->saveAsButton()->isEnabled());

    // Down to the older entry with the keyboard.
    history->list()->setFocus();
    // Moves from row 0 to row 1. The check on current() and the enabled button then show that the
    // window follows the keyboard as well as selectRow.
    QTest::keyClick(history->list(), Qt::Key_Down);
    ASSERT_EQ(history->current()->bank, QStringLiteral("BANK1"));
    ASSERT_TRUE(history->saveAsButton()->isEnabled());
    const QString saved = app.dir.filePath(QStringLiteral("out/Bass Line.wav"));
    // The target folder is made before the panel answers with a path inside it.
    ASSERT_TRUE(QDir().mkpath(app.dir.filePath(QStringLiteral("out"))));
    app.dialogs.panelAnswers.push_back({ true, saved });
    QTest::mouseClick(history->saveAsButton(), Qt::LeftButton);
    ASSERT_EQ(app.dialogs.savePanels.size(), 1);
    EXPECT_EQ(app.dialogs.savePanels.first().proposedName, QStringLiteral("Bass Line.wav"));
    // Both conditions are needed: the flow is also not busy before the saving starts, and the file
    // may exist before all of it is written.
    ASSERT_TRUE(waitUntil([&] { return !app.flows()->isBusy() && QFileInfo::exists(saved); }, 15000))
        << app.dialogs.texts().join(u'|').toStdString();
    EXPECT_EQ(readAll(saved), oldLoop);
}

// One stored limit and how the dialog shows it: `bytes` is the setting, `shown` the number in the
// box, and `unit` the unit beside it.
struct SizeCase {
    const char* name;
    qint64 bytes;
    int shown;
    PreferencesDialog::Unit unit;
};

class PreferencesSize : public ::testing::TestWithParam<SizeCase> { };

// Opening the dialog and pressing OK must not alter the limit by rounding. The units are binary:
// 500 << 20 is 524288000 bytes and shows as 500 MB, while 1536 << 20 is one and a half GB, which
// has no whole number of GB and so shows as 1536 MB.
TEST_P(PreferencesSize, ShowsTheStoredSizeAndWritesItBackUnchanged)
{
    HistoryApp app;
    // Stored before the dialog is opened, so that the dialog finds it when it fills its boxes.
    app.settings.setValue(BankHistory::kMaxBytesKey, GetParam().bytes);
    app.flows()->preferencesAction()->trigger();
    PreferencesDialog* prefs = app.flows()->preferences();
    ASSERT_NE(prefs, nullptr);
    EXPECT_EQ(prefs->sizeBox()->value(), GetParam().shown);
    // The box's index is compared with the Unit value directly, so the entries must stand in the
    // order of that enum.
    EXPECT_EQ(prefs->unitBox()->currentIndex(), GetParam().unit);
    prefs->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(app.settings.value(BankHistory::kMaxBytesKey).toLongLong(), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PreferencesSize,
    ::testing::Values(SizeCase { "DefaultTwoGB", HistoryLog::kDefaultMaxBytes, 2, PreferencesDialog::GB },
        SizeCase { "FiveHundredMB", 500LL << 20, 500, PreferencesDialog::MB },
        SizeCase { "OneAndAHalfGBInMB", 1536LL << 20, 1536, PreferencesDialog::MB }),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(Preferences, WriteTheSettingsOnOkAndTurningTheHistoryOffKeepsNothing)
{
    HistoryApp app;
    ASSERT_TRUE(app.connected());
    app.flows()->preferencesAction()->trigger();
    PreferencesDialog* prefs = app.flows()->preferences();
    ASSERT_NE(prefs, nullptr);
    EXPECT_TRUE(prefs->keepHistory()->isChecked()) << "on by default";
    // Changing the unit converts the number: the default 2 GB becomes 2 × 1024 = 2048 MB. Were the
    // number kept, the limit would shrink to 2 MB.
    prefs->unitBox()->setCurrentIndex(PreferencesDialog::MB);
    EXPECT_EQ(prefs->sizeBox()->value(), 2048) << "the size keeps its meaning in the other unit";
    prefs->sizeBox()->setValue(300);
    prefs->keepHistory()->setChecked(false);
    prefs->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_FALSE(app.settings.value(BankHistory::kEnabledKey).toBool());
    // The size is written even though the history is switched off in the same dialog: 300 << 20 is
    // 314572800 bytes.
    EXPECT_EQ(app.settings.value(BankHistory::kMaxBytesKey).toLongLong(), 300LL << 20);

    // The import still has to succeed with the history off; only the keeping of the old state is
    // skipped, so Undo stays disabled and the list stays empty.
    ASSERT_TRUE(app.importInto(3, app.pedalFile(QStringLiteral("Drum Fill.wav"), 0.5), QStringLiteral("Drum Fill")));
    EXPECT_FALSE(app.undo()->isEnabled()) << "nothing was kept to undo";
    app.flows()->historyAction()->trigger();
    EXPECT_EQ(app.flows()->historyWindow()->list()->topLevelItemCount(), 0);
    EXPECT_EQ(app.flows()->historyWindow()->emptyNote()->text(),
        QStringLiteral("Brumo keeps no history: it is turned off in Preferences."));
}

struct ClearCase {
    const char* name;
    int answer; // the index answered; -1: the box's escape answer
    bool cleared;
};

class ClearHistory : public ::testing::TestWithParam<ClearCase> { };

TEST_P(ClearHistory, AsksFirstAndOnlyClearHistoryDeletesTheKeptLoops)
{
    HistoryApp app;
    ASSERT_TRUE(app.connected());
    ASSERT_TRUE(app.importInto(1, app.pedalFile(QStringLiteral("New Bass.wav"), 1.0), QStringLiteral("New Bass")));
    ASSERT_TRUE(app.undo()->isEnabled());
    app.flows()->preferencesAction()->trigger();
    PreferencesDialog* prefs = app.flows()->preferences();
    // A fixed index is queued in advance, while -1 waits for the box and answers with its own
    // escape button, as Escape or the close button would.
    if (GetParam().answer >= 0)
        app.dialogs.alertAnswers.push_back(GetParam().answer);
    else
        app.dialogs.whileShown = [&](const Dialogs::Alert& a) { app.dialogs.alertAnswers.push_back(a.escapeButton); };

    QTest::mouseClick(prefs->clearButton(), Qt::LeftButton);
    ASSERT_EQ(app.dialogs.alerts.size(), 2);
    const Dialogs::Alert& asked = app.dialogs.alerts.last();
    EXPECT_EQ(asked.buttons, QStringList({ QStringLiteral("Cancel"), QStringLiteral("Clear History") }));
    EXPECT_EQ(asked.escapeButton, 0);
    EXPECT_TRUE(asked.informativeText.startsWith(
        QStringLiteral("The loops kept in the history are deleted from this computer.")));
    // Checked straight after the click, so the clearing has to be finished by then and Undo has to
    // be worded again with it.
    EXPECT_EQ(app.undo()->isEnabled(), !GetParam().cleared);
    // Looks on disk as well as at the action: folders under the scratch history must remain after
    // Cancel and be gone after Clear History. A history folder that no longer exists also gives an
    // empty list, so it counts as cleared.
    const QDir pedals(app.home.filePath(QStringLiteral("VARNOK/Brumo/history")));
    EXPECT_EQ(pedals.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(), GetParam().cleared);
}

INSTANTIATE_TEST_SUITE_P(Answers, ClearHistory,
    ::testing::Values(ClearCase { "Cancel", 0, false }, ClearCase { "EscapeOrClose", -1, false },
        ClearCase { "ClearHistory", 1, true }),
    [](const ::testing::TestParamInfo<ClearCase>& info) { return std::string(info.param.name); });

} // namespace
