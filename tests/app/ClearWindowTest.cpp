// Clearing a bank and moving a loop in the window, on the demo pedal (loops in BANK0 "Demo Beat",
// BANK1 "Bass Line", BANK2 "Pad Chords", BANK4 "Arpeggio", BANK7; the other banks empty).
// Clear… of the row menu and the Delete key ask the same question; Cancel, Escape and closing the
// box keep the bank byte for byte, Clear leaves it as the pedal's own empty banks are. An empty
// bank offers no clear, and no clear starts while other work holds the pedal. A row's Swap with…
// lists the banks with loops, its Move to… the banks without, and a move says so.
#include "DemoWindow.h"
#include "TestSupport.h"
#include "app/DeviceViewCompanions.h"
#include "app/LibraryFlows.h"
#include "app/PedalWork.h"
#include "app/TransferNotes.h"
#include "transfer/TrackTransfer.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using testsupport::readAll;
using testsupport::waitUntil;

enum class Entry { RowMenu, DeleteKey };
enum class Answer { Cancel, Escape, Clear };

struct ClearWindow : DemoWindow {
    ClearWindow()
    {
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    LibraryFlows* flows() const { return view()->companions()->library(); }
    QString name(int row) const { return table()->model()->index(row, BankTableModel::NameColumn).data().toString(); }
    bool idle() const { return !flows()->isBusy() && !view()->transfer()->isBusy(); }
    QStringList files(int bank) const
    {
        return QDir(bankFolder(bank)).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    QByteArray bankBytes(int bank) const
    {
        const QString folder = bankFolder(bank);
        return readAll(folder + QStringLiteral("/LOOPER.WAV")) + '|'
            + readAll(folder + QStringLiteral("/BANK%1.INF").arg(bank)) + '|'
            + readAll(folder + QStringLiteral("/SYS.SYS"));
    }
    void select(int row)
    {
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cell(row, 2));
        table()->setFocus(Qt::OtherFocusReason);
    }
    QAction* clearEntry(QMenu& menu) const { return menu.findChild<QAction*>(QStringLiteral("clearRow")); }
    void clearThrough(Entry entry, int row)
    {
        select(row);
        if (entry == Entry::DeleteKey) {
            QTest::keyClick(table(), Qt::Key_Delete);
            return;
        }
        std::unique_ptr<QMenu> menu(view()->companions()->rowMenu(row));
        ASSERT_TRUE(clearEntry(*menu));
        clearEntry(*menu)->trigger();
    }
    QString note() const
    {
        const QLabel* label = view()->companions()->notes()->note();
        return label && label->isVisible() ? label->text() : QString();
    }
    static QStringList texts(const QMenu& menu)
    {
        QStringList out;
        for (const QAction* a : menu.actions())
            out << a->text();
        return out;
    }
};

struct Case {
    Entry entry;
    Answer answer;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    static const char* entries[] = { "RowMenu", "DeleteKey" };
    static const char* answers[] = { "Cancel", "EscapeOrClose", "Clear" };
    return std::string(entries[static_cast<int>(info.param.entry)]) + "_"
        + answers[static_cast<int>(info.param.answer)];
}

class ClearALoop : public ::testing::TestWithParam<Case> { };

TEST_P(ClearALoop, AsksFirstAndClearsOnlyOnClear)
{
    ClearWindow app;
    ASSERT_TRUE(app.connected());
    const QByteArray before = app.bankBytes(1);
    const QByteArray neighbour = app.bankBytes(2);
    const QStringList pedalsEmpty = app.files(3);
    switch (GetParam().answer) {
    case Answer::Cancel:
        app.dialogs.alertAnswers.push_back(0);
        break;
    case Answer::Clear:
        app.dialogs.alertAnswers.push_back(1);
        break;
    case Answer::Escape:
        // Escape and the close button give the box's escape answer (QtDialogs).
        app.dialogs.whileShown = [&](const Dialogs::Alert& a) {
            app.dialogs.alertAnswers.push_back(a.escapeButton >= 0 ? a.escapeButton : int(a.buttons.size()) - 1);
        };
        break;
    }

    app.clearThrough(GetParam().entry, 1);
    ASSERT_TRUE(waitUntil([&] { return !app.dialogs.alerts.isEmpty(); }));
    const Dialogs::Alert& asked = app.dialogs.alerts.first();
    EXPECT_EQ(asked.messageText, QStringLiteral("Clear BANK1 ‘Bass Line’?"));
    EXPECT_EQ(asked.informativeText,
        QStringLiteral(
            "The bank is left empty, without its loop and its name. A loop that is cleared is gone from the pedal."));
    EXPECT_EQ(asked.buttons, QStringList({ QStringLiteral("Cancel"), QStringLiteral("Clear") }))
        << "Cancel first: the default";
    EXPECT_EQ(asked.escapeButton, 0) << "Escape and closing the box answer Cancel";

    if (GetParam().answer == Answer::Clear) {
        ASSERT_TRUE(waitUntil([&] { return app.name(1).isEmpty() && app.idle(); }, 15000))
            << app.dialogs.texts().join(u'|').toStdString();
        EXPECT_EQ(app.files(1), pedalsEmpty);
        EXPECT_TRUE(waitUntil([&] { return app.note() == QStringLiteral("Cleared BANK1"); }))
            << app.note().toStdString();
        EXPECT_EQ(
            app.table()->model()->index(1, BankTableModel::DurationColumn).data().toString(), QStringLiteral("00:00"));
    } else {
        QCoreApplication::processEvents();
        EXPECT_TRUE(app.idle()) << "nothing started";
        EXPECT_EQ(app.bankBytes(1), before);
        EXPECT_EQ(app.name(1), QStringLiteral("Bass Line"));
    }
    EXPECT_EQ(app.bankBytes(2), neighbour);
    EXPECT_EQ(app.dialogs.alerts.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Entries, ClearALoop,
    ::testing::Values(Case { Entry::RowMenu, Answer::Cancel }, Case { Entry::RowMenu, Answer::Escape },
        Case { Entry::RowMenu, Answer::Clear }, Case { Entry::DeleteKey, Answer::Cancel },
        Case { Entry::DeleteKey, Answer::Escape }, Case { Entry::DeleteKey, Answer::Clear }),
    caseName);

// An empty bank has nothing to clear: the entry is off and Delete asks nothing.
TEST(ClearWindowTest, AnEmptyBankOffersNoClear)
{
    ClearWindow app;
    ASSERT_TRUE(app.connected());
    const QByteArray before = app.bankBytes(3);
    app.select(3);
    std::unique_ptr<QMenu> menu(app.view()->companions()->rowMenu(3));
    ASSERT_TRUE(app.clearEntry(*menu));
    EXPECT_FALSE(app.clearEntry(*menu)->isEnabled());
    EXPECT_FALSE(app.flows()->clearAction()->isEnabled());
    QTest::keyClick(app.table(), Qt::Key_Delete);
    QCoreApplication::processEvents();
    EXPECT_TRUE(app.dialogs.alerts.isEmpty());
    EXPECT_TRUE(app.idle());
    EXPECT_EQ(app.bankBytes(3), before);

    // A bank with a loop turns it on again, following the selection.
    app.select(4);
    EXPECT_TRUE(app.flows()->clearAction()->isEnabled());
}

// While other work holds the pedal Clear is off with the gate's reason, Delete asks nothing, and
// a start that comes anyway is refused with that reason in a note.
TEST(ClearWindowTest, RefusedWhileOtherWorkHoldsThePedal)
{
    ClearWindow app;
    ASSERT_TRUE(app.connected());
    const QByteArray before = app.bankBytes(1);
    app.select(1);
    {
        PedalWork::Hold transfer = app.view()->pedalWork()->acquire(PedalWork::Kind::Transfer);
        ASSERT_TRUE(transfer);
        const QString reason = PedalWork::reasonFor(PedalWork::Kind::Transfer);
        std::unique_ptr<QMenu> menu(app.view()->companions()->rowMenu(1));
        EXPECT_FALSE(app.clearEntry(*menu)->isEnabled());
        EXPECT_EQ(app.clearEntry(*menu)->toolTip(), reason);
        EXPECT_FALSE(app.flows()->clearAction()->isEnabled());
        app.table()->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(app.table(), Qt::Key_Delete);
        app.flows()->clearRow(1);
        QCoreApplication::processEvents();
        EXPECT_TRUE(app.dialogs.alerts.isEmpty());
        EXPECT_EQ(app.note(), reason + QStringLiteral(" — wait until it has finished, then try again."));
        EXPECT_EQ(app.bankBytes(1), before);
    }
    EXPECT_TRUE(app.flows()->clearAction()->isEnabled());
}

// Swap with… offers the banks that hold loops, Move to… the empty ones; a move says so and the
// loop is in its new bank only.
TEST(ClearWindowTest, MoveToListsTheEmptyBanksAndAMoveSaysSo)
{
    ClearWindow app;
    ASSERT_TRUE(app.connected());
    const QByteArray arpeggio = readAll(app.bankFolder(4) + QStringLiteral("/LOOPER.WAV"));
    std::unique_ptr<QMenu> menu(app.view()->companions()->rowMenu(4));
    QMenu* swap = menu->findChild<QMenu*>(QStringLiteral("swapMenu"));
    QMenu* move = menu->findChild<QMenu*>(QStringLiteral("moveMenu"));
    ASSERT_TRUE(swap && move);
    EXPECT_EQ(swap->title(), QStringLiteral("&Swap with…"));
    EXPECT_EQ(move->title(), QStringLiteral("&Move to…"));
    EXPECT_EQ(ClearWindow::texts(*swap),
        (QStringList { QStringLiteral("BANK0 ‘Demo Beat’"), QStringLiteral("BANK1 ‘Bass Line’"),
            QStringLiteral("BANK2 ‘Pad Chords’"), QStringLiteral("BANK7 ‘Click 100 BPM’") }));
    EXPECT_EQ(ClearWindow::texts(*move),
        (QStringList { QStringLiteral("BANK3"), QStringLiteral("BANK5"), QStringLiteral("BANK6"),
            QStringLiteral("BANK8"), QStringLiteral("BANK9"), QStringLiteral("BANK10") }));

    // An empty row has nothing to move; a swap from it brings another bank's loop.
    std::unique_ptr<QMenu> empty(app.view()->companions()->rowMenu(3));
    EXPECT_FALSE(empty->findChild<QMenu*>(QStringLiteral("moveMenu"))->isEnabled());
    EXPECT_TRUE(empty->findChild<QMenu*>(QStringLiteral("swapMenu"))->isEnabled());

    move->actions().at(1)->trigger(); // BANK5
    ASSERT_TRUE(waitUntil([&] { return app.name(5) == QStringLiteral("Arpeggio") && app.idle(); }, 15000))
        << app.dialogs.texts().join(u'|').toStdString();
    EXPECT_TRUE(app.dialogs.alerts.isEmpty()) << "a move loses nothing: nothing asked";
    EXPECT_EQ(readAll(app.bankFolder(5) + QStringLiteral("/LOOPER.WAV")), arpeggio);
    EXPECT_FALSE(QFileInfo::exists(app.bankFolder(4) + QStringLiteral("/LOOPER.WAV")));
    EXPECT_TRUE(app.name(4).isEmpty());
    EXPECT_TRUE(waitUntil([&] { return app.note() == QStringLiteral("Moved BANK4 to BANK5"); }))
        << app.note().toStdString();

    // From the empty row's Swap with…: the loop comes here, and the words say where from.
    std::unique_ptr<QMenu> back(app.view()->companions()->rowMenu(4));
    QMenu* swapBack = back->findChild<QMenu*>(QStringLiteral("swapMenu"));
    ASSERT_TRUE(swapBack);
    EXPECT_EQ(ClearWindow::texts(*swapBack).last(), QStringLiteral("BANK7 ‘Click 100 BPM’"));
    swapBack->actions().at(3)->trigger(); // BANK5, holding Arpeggio now
    ASSERT_TRUE(waitUntil([&] { return app.name(4) == QStringLiteral("Arpeggio") && app.idle(); }, 15000));
    EXPECT_TRUE(waitUntil([&] { return app.note() == QStringLiteral("Moved BANK5 to BANK4"); }))
        << app.note().toStdString();
}

} // namespace
