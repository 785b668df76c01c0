// A single import into a bank that holds a loop asks first, whichever way it starts: the Import
// button, Ctrl+I, the row menu, a file dropped on the row. The question is the one every path
// that replaces loops asks; Cancel, Escape and closing the box keep the bank byte for byte,
// Replace imports. An empty bank is not asked about.
#include "DemoWindow.h"
#include "TestSupport.h"
#include "app/DeviceViewCompanions.h"
#include "app/LibraryFlows.h"
#include "transfer/TrackTransfer.h"
#include "ui/NewBGColorButton.h"

#include <QAction>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

using testsupport::readAll;
using testsupport::waitUntil;

enum class Entry { Button, Shortcut, RowMenu, Drop };
// The order matters: caseName uses the value as an index into its table of names.
enum class Answer { Cancel, Escape, Replace };

struct ImportWindow : DemoWindow {
    ImportWindow()
    {
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    QString name(int row) const { return table()->model()->index(row, BankTableModel::NameColumn).data().toString(); }
    // Also true before an import begins, so a wait for the end of one has to check the bank's name
    // too.
    bool idle() const { return !view()->companions()->library()->isBusy() && !view()->transfer()->isBusy(); }
    // Everything a bank keeps, as bytes: its loop, record and block map.
    QByteArray bankBytes(int bank) const
    {
        const QString folder = bankFolder(bank);
        return readAll(folder + QStringLiteral("/LOOPER.WAV")) + '|'
            + readAll(folder + QStringLiteral("/BANK%1.INF").arg(bank)) + '|'
            + readAll(folder + QStringLiteral("/SYS.SYS"));
    }
    void select(int row) { QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cell(row, 2)); }

    // Starts the import of `file` into the bank at `row` the way `entry` does.
    void importThrough(Entry entry, int row, const QString& file)
    {
        // A drop carries both its row and its file, so it needs no selected row and no answer for
        // a file panel. A queued panel answer would be left unused.
        if (entry == Entry::Drop) {
            dropOn(row, file);
            return;
        }
        select(row);
        dialogs.panelAnswers.push_back({ true, file });
        switch (entry) {
        case Entry::Button:
            QTest::mouseClick(view()->importButton(), Qt::LeftButton);
            break;
        case Entry::Shortcut:
            QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier);
            break;
        case Entry::RowMenu: {
            // The test owns the menu it asks for, so it is deleted at the end of this case, after
            // the action has been triggered.
            std::unique_ptr<QMenu> menu(view()->companions()->rowMenu(row));
            // The '&' that marks the mnemonic is removed from a copy of the text, so the action
            // keeps its label. If no entry matches, nothing is triggered and the caller's wait
            // runs out.
            for (QAction* a : menu->actions())
                if (a->text().remove(QLatin1Char('&')) == QStringLiteral("Import into This Bank…"))
                    a->trigger();
            break;
        }
        case Entry::Drop:
            break;
        }
    }
    // Sends the events Qt delivers for a real drag, in their usual order: enter, move, drop.
    // sendEvent returns only after the event is handled, so `data` and the events can live on the
    // stack. The point is in the viewport's coordinates, and it decides which row receives the
    // file.
    void dropOn(int row, const QString& file)
    {
        QMimeData data;
        data.setUrls({ QUrl::fromLocalFile(file) });
        QWidget* viewport = table()->viewport();
        const QPoint at = cell(row, 1);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &drop);
    }
};

struct Case {
    Entry entry;
    Answer answer;
};

std::string entryName(Entry e)
{
    switch (e) {
    case Entry::Button:
        return "Button";
    case Entry::Shortcut:
        return "CtrlI";
    case Entry::RowMenu:
        return "RowMenu";
    case Entry::Drop:
        return "Drop";
    }
    return "?";
}

// Joins the way in and the answer: { Entry::Shortcut, Answer::Escape } becomes
// "CtrlI_EscapeOrClose". The parts contain only characters gtest allows in a test name.
std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    static const char* answers[] = { "Cancel", "EscapeOrClose", "Replace" };
    return entryName(info.param.entry) + "_" + answers[static_cast<int>(info.param.answer)];
}

class ImportOverALoop : public ::testing::TestWithParam<Case> { };

// Demo pedal: BANK1 holds "Bass Line".
TEST_P(ImportOverALoop, AsksBeforeTheLoopIsReplaced)
{
    ImportWindow app;
    ASSERT_TRUE(app.connected());
    const QByteArray before = app.bankBytes(1);
    // bankBytes starts with the loop file, so a leading '|' would mean there is no loop to lose,
    // and the test would prove nothing.
    ASSERT_FALSE(before.startsWith('|'));
    const QString file = app.dir.filePath(QStringLiteral("New Bass.wav"));
    ASSERT_TRUE(testsupport::writePedalWav(file, 1.0, 220.0));
    switch (GetParam().answer) {
    case Answer::Cancel:
        app.dialogs.alertAnswers.push_back(0);
        break;
    case Answer::Replace:
        app.dialogs.alertAnswers.push_back(1);
        break;
    case Answer::Escape:
        // Escape and the close button give the box's escape answer (QtDialogs).
        app.dialogs.whileShown = [&](const Dialogs::Alert& a) {
            // Uses the button the box names for Escape, or its last button when it names none.
            // With Cancel and Replace and escapeButton 0 the answer is 0; a box without one would
            // get 1 and replace the loop, which the checks below would catch.
            app.dialogs.alertAnswers.push_back(a.escapeButton >= 0 ? a.escapeButton : int(a.buttons.size()) - 1);
        };
        break;
    }

    app.importThrough(GetParam().entry, 1, file);
    // Waits for the question and does not assume it was asked before importThrough returned, so
    // all four ways in can share the test.
    ASSERT_TRUE(waitUntil([&] { return !app.dialogs.alerts.isEmpty(); }));
    const Dialogs::Alert& asked = app.dialogs.alerts.first();
    EXPECT_EQ(asked.messageText, QStringLiteral("Replace the loop in BANK1 ‘Bass Line’?"));
    EXPECT_EQ(asked.informativeText,
        QStringLiteral("‘New Bass.wav’ goes in its place. A loop that is replaced is gone from the pedal."));
    EXPECT_EQ(asked.buttons, QStringList({ QStringLiteral("Cancel"), QStringLiteral("Replace") }))
        << "Cancel first: the default";
    EXPECT_EQ(asked.escapeButton, 0) << "Escape and closing the box answer Cancel";

    if (GetParam().answer == Answer::Replace) {
        ASSERT_TRUE(waitUntil([&] { return app.name(1) == QStringLiteral("New Bass") && app.idle(); }, 15000))
            << app.dialogs.texts().join(u'|').toStdString();
        // The source was written by writePedalWav, and the import must place it on the pedal
        // without changing a byte.
        EXPECT_EQ(readAll(app.bankFolder(1) + QStringLiteral("/LOOPER.WAV")), readAll(file));
    } else {
        // Lets anything queued after the answer run first, so an import started by mistake is
        // noticed by the checks that follow.
        QCoreApplication::processEvents();
        EXPECT_TRUE(app.idle()) << "nothing started";
        EXPECT_EQ(app.bankBytes(1), before);
        EXPECT_EQ(app.name(1), QStringLiteral("Bass Line"));
    }
    // Counted at the end so that a second question, or an error box during the import, fails the
    // test as well.
    EXPECT_EQ(app.dialogs.alerts.size(), 1);
}

// Four ways in times three answers gives twelve cases, each written out.
INSTANTIATE_TEST_SUITE_P(Entries, ImportOverALoop,
    ::testing::Values(Case { Entry::Button, Answer::Cancel }, Case { Entry::Button, Answer::Escape },
        Case { Entry::Button, Answer::Replace }, Case { Entry::Shortcut, Answer::Cancel },
        Case { Entry::Shortcut, Answer::Escape }, Case { Entry::Shortcut, Answer::Replace },
        Case { Entry::RowMenu, Answer::Cancel }, Case { Entry::RowMenu, Answer::Escape },
        Case { Entry::RowMenu, Answer::Replace }, Case { Entry::Drop, Answer::Cancel },
        Case { Entry::Drop, Answer::Escape }, Case { Entry::Drop, Answer::Replace }),
    caseName);

class ImportIntoAnEmptyBank : public ::testing::TestWithParam<Entry> { };

// Demo pedal: BANK3 is empty. Nothing to lose, nothing asked.
TEST_P(ImportIntoAnEmptyBank, ImportsWithoutAQuestion)
{
    ImportWindow app;
    ASSERT_TRUE(app.connected());
    const QString file = app.dir.filePath(QStringLiteral("Fill.wav"));
    ASSERT_TRUE(testsupport::writePedalWav(file, 0.5, 330.0));
    // No alert answer is queued, because none should be needed; the final check makes sure that no
    // box appeared at all.
    app.importThrough(GetParam(), 3, file);
    ASSERT_TRUE(waitUntil([&] { return app.name(3) == QStringLiteral("Fill") && app.idle(); }, 15000))
        << app.dialogs.texts().join(u'|').toStdString();
    EXPECT_TRUE(app.dialogs.alerts.isEmpty());
}

// Reuses entryName, so a way in has the same name in both suites.
INSTANTIATE_TEST_SUITE_P(Entries, ImportIntoAnEmptyBank,
    ::testing::Values(Entry::Button, Entry::Shortcut, Entry::RowMenu, Entry::Drop),
    [](const ::testing::TestParamInfo<Entry>& info) { return entryName(info.param); });

} // namespace
