// Backups, restores, swaps, copies and batch imports as the window offers them: the Pedal menu,
// a row's menu, and drag and drop through the real bank table, with synthetic drag events sent
// to its viewport. The work is the library's own, against the demo pedal's volume.
#include "DemoWindow.h"
#include "TestSupport.h"
#include "app/BankDragDrop.h"
#include "app/DeviceViewCompanions.h"
#include "app/LibraryFlows.h"
#include "app/LibraryProgress.h"
#include "app/TransferNotes.h"
#include "app/WindowActions.h"
#include "device/BankTableModel.h"
#include "platform/ScriptedDialogs.h"
#include "transfer/TrackTransfer.h"
#include "ui/BankTableView.h"
#include "ui/NewBGColorButton.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

using testsupport::readAll;
using testsupport::waitUntil;

// Every test builds its own window, so no bank, dialog answer or drag state carries over. The
// helpers read results from two sides: the table's model for what the user sees, and the files on
// the volume for what was really written.
struct LibraryWindow : DemoWindow {
    LibraryFlows* flows() const { return view()->companions()->library(); }
    QString loop(int bank) const { return bankFolder(bank) + QStringLiteral("/LOOPER.WAV"); }
    // Reads the model and not the volume, so a wait on this name ends only when the table has
    // caught up with the work.
    QString name(int row) const { return table()->model()->index(row, BankTableModel::NameColumn).data().toString(); }
    BrumoModel bank(int row) const { return view()->bankModel()->modelNumberArray().at(static_cast<size_t>(row)); }
    // Everything a bank keeps, as bytes: its loop, record and block map.
    QByteArray bankBytes(int bank) const
    {
        // For bank 1 the code is BANK1 and the record read is BANK1.INF. The '|' keeps the three
        // parts apart in the joined bytes.
        const QString code = QStringLiteral("BANK%1").arg(bank);
        return readAll(loop(bank)) + '|' + readAll(bankFolder(bank) + QStringLiteral("/%1.INF").arg(code)) + '|'
            + readAll(bankFolder(bank) + QStringLiteral("/SYS.SYS"));
    }
    // Both the flows and the transfer have to be free. Before any work starts this is true as
    // well, so a wait pairs it with a change that only the finished work can make.
    bool idle() const { return !flows()->isBusy() && !view()->transfer()->isBusy(); }

    // A drag from outside enters the table, moves over `row` and, when `dropIt`, is dropped
    // there; the action the table took (IgnoreAction: refused).
    Qt::DropAction dragOnto(int row, QMimeData& data, bool dropIt = true, Qt::DropActions possible = Qt::CopyAction)
    {
        // An item view gets its drag and drop events through its viewport, and the position from
        // cell() is used in that widget's coordinates.
        QWidget* viewport = table()->viewport();
        const QPointF at = cell(row, 1);
        QDragEnterEvent enter(at.toPoint(), possible, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        // A widget that refuses the enter gets no further events of that drag, so there is no
        // leave to send here.
        if (!enter.isAccepted())
            return Qt::IgnoreAction;
        QDragMoveEvent move(at.toPoint(), possible, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
        // The enter was accepted, so the table is told that the drag ended. Without the leave, its
        // drag state could reach into the next call on the same window.
        if (!move.isAccepted()) {
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(viewport, &leave);
            return Qt::IgnoreAction;
        }
        EXPECT_EQ(table()->dropRow(), row) << "the row under the drag is the one marked";
        if (!dropIt) {
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(viewport, &leave);
            return move.dropAction();
        }
        QDropEvent drop(at, possible, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &drop);
        // After the drop no row may stay marked; -1 stands for none.
        EXPECT_EQ(table()->dropRow(), -1);
        // An ignored event can still carry an action, so dropAction() counts only when the drop
        // was accepted.
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    }
    // Packs paths as local file URLs, the form in which a file manager hands over files. The
    // caller owns the data and has to keep it until dragOnto returns, because the events hold only
    // a pointer to it.
    static std::unique_ptr<QMimeData> files(const QStringList& paths)
    {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls.append(QUrl::fromLocalFile(p));
        data->setUrls(urls);
        return data;
    }
    // What the table's own row drag carries.
    std::unique_ptr<QMimeData> rowDrag(int row) const
    {
        // The caller of dataForRow owns the result, hence the unique_ptr. The "drag" folder is
        // where an export would appear, which lets a test check whether one took place.
        return std::unique_ptr<QMimeData>(BankDragDrop::dataForRow(bank(row), dir.filePath(QStringLiteral("drag"))));
    }
    QString pedalFile(const QString& name, double seconds)
    {
        const QString path = dir.filePath(name);
        // GoogleTest's ASSERT macros compile only in functions returning void, so the helpers that
        // return a value use EXPECT. The last argument is the same for every file; tests that need
        // different contents pass different lengths.
        EXPECT_TRUE(testsupport::writePedalWav(path, seconds, 330.0));
        return path;
    }
};

// Demo pedal: loops in banks 0 ("Demo Beat"), 1 ("Bass Line"), 2 ("Pad Chords"), 4 and 7.

TEST(LibraryWindow, AFileDroppedOnAnEmptyRowLandsInThatBankWithoutAQuestion)
{
    LibraryWindow app;
    ASSERT_TRUE(app.connected());
    const QString file = app.pedalFile(QStringLiteral("Drum Fill.wav"), 1.5);
    auto data = LibraryWindow::files({ file });

    EXPECT_EQ(app.dragOnto(3, *data), Qt::CopyAction);
    // The drop returns before the import has to be finished. The name shows that the table has the
    // new loop, and idle() that nothing is still being written when the files are compared.
    ASSERT_TRUE(waitUntil([&] { return app.name(3) == QStringLiteral("Drum Fill") && app.idle(); }, 15000))
        << app.dialogs.texts().join(u'|').toStdString();
    EXPECT_TRUE(app.dialogs.alerts.isEmpty());
    EXPECT_EQ(readAll(app.loop(3)), readAll(file)) << "a file in the pedal's format goes in byte for byte";
    EXPECT_EQ(app.view()->bankModel()->selectedRow(), 3) << "the row dropped on becomes the selected one";
}

// One answer to the question and its outcome. The answer is an index into the alert's buttons,
// whose order the test checks too.
struct ReplaceCase {
    const char* name;
    int answer; // 0 Cancel, 1 Replace
    bool replaced;
};

class DropOnALoop : public ::testing::TestWithParam<ReplaceCase> { };

TEST_P(DropOnALoop, AsksBeforeReplacingIt)
{
    LibraryWindow app;
    ASSERT_TRUE(app.connected());
    const QByteArray before = readAll(app.loop(1));
    const QString file = app.pedalFile(QStringLiteral("New Bass.wav"), 1.0);
    // Queued before the drop, so that the answer is ready whenever the alert opens.
    app.dialogs.alertAnswers.push_back(GetParam().answer);
    auto data = LibraryWindow::files({ file });

    // The drop itself is accepted for both answers; Cancel shows only in what happens afterwards.
    EXPECT_EQ(app.dragOnto(1, *data), Qt::CopyAction);
    ASSERT_TRUE(waitUntil([&] { return !app.dialogs.alerts.isEmpty(); }));
    EXPECT_EQ(app.dialogs.alerts.first().messageText, QStringLiteral("Replace the loop in BANK1 ‘Bass Line’?"));
    EXPECT_EQ(app.dialogs.alerts.first().buttons, QStringList({ QStringLiteral("Cancel"), QStringLiteral("Replace") }));
    // A replacement makes a change that can be waited for. Cancel makes none, so that branch lets
    // the event loop turn once and then checks that nothing started.
    if (GetParam().replaced) {
        ASSERT_TRUE(waitUntil([&] { return app.name(1) == QStringLiteral("New Bass") && app.idle(); }, 15000));
        EXPECT_EQ(readAll(app.loop(1)), readAll(file));
    } else {
        QCoreApplication::processEvents(); // a refused or cancelled drop has queued nothing
        EXPECT_TRUE(app.idle());
        EXPECT_EQ(app.name(1), QStringLiteral("Bass Line"));
        EXPECT_EQ(readAll(app.loop(1)), before);
    }
    EXPECT_EQ(app.dialogs.alerts.size(), 1);
}

// The lambda turns the case's name into the end of the test's name, so it has to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Answers, DropOnALoop,
    ::testing::Values(ReplaceCase { "Cancel", 0, false }, ReplaceCase { "Replace", 1, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LibraryWindow, SeveralFilesDroppedGoIntoConsecutiveBanksAndAFailureIsNamed)
{
    LibraryWindow app;
    ASSERT_TRUE(app.connected());
    const QString first = app.pedalFile(QStringLiteral("One.wav"), 0.5);
    const QString bad = app.dir.filePath(QStringLiteral("notes.wav"));
    // The name ends in .wav like the others, so only the contents make this file fail.
    ASSERT_TRUE(testsupport::writeAll(bad, "not audio at all"));
    const QString third = app.pedalFile(QStringLiteral("Three.wav"), 0.7);
    auto data = LibraryWindow::files({ first, bad, third });

    // Banks 8, 9 and 10 are empty: nothing to ask.
    EXPECT_EQ(app.dragOnto(8, *data), Qt::CopyAction);
    // File i belongs in bank 8 + i, whether or not the ones before it succeed: One in 8, notes in
    // 9, Three in 10. Had the failure closed the gap, Three would be in bank 9 and this wait would
    // run out.
    ASSERT_TRUE(waitUntil([&] { return app.name(10) == QStringLiteral("Three") && app.idle(); }, 15000))
        << app.dialogs.texts().join(u'|').toStdString();
    EXPECT_EQ(app.name(8), QStringLiteral("One"));
    EXPECT_EQ(readAll(app.loop(8)), readAll(first));
    EXPECT_FALSE(QFileInfo::exists(app.loop(9))) << "the bank meant for the failed file is as it was";
    EXPECT_EQ(readAll(app.loop(10)), readAll(third));
    ASSERT_EQ(app.dialogs.alerts.size(), 1);
    EXPECT_EQ(app.dialogs.alerts.first().informativeText, QStringLiteral("1 of 3 files was not imported."));
    EXPECT_TRUE(app.dialogs.alerts.first().detailText.contains(QStringLiteral("notes.wav")))
        << app.dialogs.alerts.first().detailText.toStdString();
}

TEST(LibraryWindow, ARowDroppedOnAnotherRowSwapsTheBanks)
{
    LibraryWindow app;
    ASSERT_TRUE(app.connected());
    const QByteArray beat = readAll(app.loop(0));
    // Without this check, a loop that could not be read might compare equal to another unreadable
    // one further down.
    ASSERT_FALSE(beat.isEmpty());
    auto data = app.rowDrag(0);

    // Copy and move are both on offer, as in a drag of the table's own, and the table has to
    // choose move.
    EXPECT_EQ(app.dragOnto(3, *data, true, Qt::CopyAction | Qt::MoveAction), Qt::MoveAction);
    ASSERT_TRUE(waitUntil([&] { return app.name(3) == QStringLiteral("Demo Beat") && app.idle(); }, 15000))
        << app.dialogs.texts().join(u'|').toStdString();
    // Bank 3 was empty, so bank 0 receives its emptiness: no name and no loop file.
    EXPECT_EQ(app.name(0), QString());
    EXPECT_EQ(readAll(app.loop(3)), beat);
    EXPECT_FALSE(QFileInfo::exists(app.loop(0)));
    EXPECT_TRUE(app.dialogs.alerts.isEmpty()) << "a swap loses nothing and asks nothing";
    EXPECT_TRUE(QDir(app.dir.filePath(QStringLiteral("drag"))).isEmpty()
        || !QFileInfo::exists(app.dir.filePath(QStringLiteral("drag"))))
        << "a drag that ends on a row exports nothing";
}

TEST(LibraryWindow, DropsThatMeanNothingAreRefused)
{
    LibraryWindow app;
    ASSERT_TRUE(app.connected());
    struct Case {
        const char* name;
        // A function and not the data itself, so each drag gets fresh data, built only when its
        // turn comes.
        std::function<std::unique_ptr<QMimeData>()> data;
        int row;
    };
    const Case cases[] = {
        { "a row on itself", [&] { return app.rowDrag(2); }, 2 },
        { "a row of another program",
            [&] {
                auto d = std::make_unique<QMimeData>();
                // The table's own format, but with bytes this window did not write. Row 3 accepts
                // a real row in the swap test, so the refusal comes from the data and not from the
                // target.
                d->setData(BankDragDrop::kBankFormat, "1 BANK0");
                return d;
            },
            3 },
        { "a web link",
            [&] {
                auto d = std::make_unique<QMimeData>();
                // The URL ends in .wav but names no local file, so there is nothing on disk to
                // import.
                d->setUrls({ QUrl(QStringLiteral("https://example.com/loop.wav")) });
                return d;
            },
            3 },
        { "plain text",
            [&] {
                auto d = std::make_unique<QMimeData>();
                // Looks like a path, yet it is offered as text and not as a URL.
                d->setText(QStringLiteral("/tmp/loop.wav"));
                return d;
            },
            3 },
    };
    for (const Case& c : cases) {
        auto data = c.data();
        // Both actions are possible, so a refusal cannot come from the lack of a suitable one.
        EXPECT_EQ(app.dragOnto(c.row, *data, true, Qt::CopyAction | Qt::MoveAction), Qt::IgnoreAction) << c.name;
    }
    QCoreApplication::processEvents(); // a refused or cancelled drop has queued nothing
    EXPECT_TRUE(app.idle());
    EXPECT_TRUE(app.dialogs.alerts.isEmpty());
    EXPECT_EQ(app.name(2), QStringLiteral("Pad Chords"));
}

TEST(LibraryWindow, ARowDraggedOutGivesItsLoopAsAFileNamedForTheTrack)
{
    LibraryWindow app;
    ASSERT_TRUE(app.connected());
    const QString folder = app.dir.filePath(QStringLiteral("drag"));
    // Made beforehand, so that the emptiness check below speaks of the folder's contents and not
    // of its absence.
    ASSERT_TRUE(QDir().mkpath(folder));
    std::unique_ptr<QMimeData> data(BankDragDrop::dataForRow(app.bank(2), folder));

    EXPECT_TRUE(data->hasUrls());
    EXPECT_TRUE(QDir(folder).isEmpty()) << "nothing is exported before a target asks";
    // Asking for the URLs is what writes the file, and it is complete when the call returns. The
    // checks above therefore have to come first.
    const QList<QUrl> urls = data->urls();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(urls.first().toLocalFile(), folder + QStringLiteral("/Pad Chords.WAV"));
    EXPECT_EQ(readAll(urls.first().toLocalFile()), readAll(app.loop(2)));
    // A second request in the raw format has to name the same file. A uri-list holds encoded URLs,
    // with the space as %20, and ends each line with CR LF.
    EXPECT_EQ(data->data(QStringLiteral("text/uri-list")), urls.first().toEncoded() + "\r\n");

    std::unique_ptr<QMimeData> empty(BankDragDrop::dataForRow(app.bank(3), folder));
    EXPECT_FALSE(empty->hasUrls()) << "an empty bank offers no file";
}

TEST(LibraryWindow, ExportNamesAreSafeFileNames)
{
    struct Case {
        const char* name;
        QString track;
        QString file;
    };
    // A slash becomes an underscore and leading dots go. Where nothing is left, as with "..", the
    // folder's name BANK5 is used instead.
    const Case cases[] = {
        { "plain", QStringLiteral("Night Loop"), QStringLiteral("Night Loop.WAV") },
        { "no name", QString(), QStringLiteral("BANK5.WAV") },
        { "a slash", QStringLiteral("AC/DC"), QStringLiteral("AC_DC.WAV") },
        { "a hidden name", QStringLiteral("..hidden"), QStringLiteral("hidden.WAV") },
        { "dots only", QStringLiteral(".."), QStringLiteral("BANK5.WAV") },
    };
    for (const Case& c : cases) {
        BrumoModel bank;
        bank.FolderMusicName = QStringLiteral("BANK5");
        bank.infor.setName(c.track);
        EXPECT_EQ(BankDragDrop::exportName(bank), c.file) << c.name;
    }
}

TEST(LibraryWindow, BackUpAndRestoreChosenBanksThroughThePedalMenu)
{
    LibraryWindow app;
    ASSERT_TRUE(app.connected());
    QMenu* pedal = app.window.menuBar()->findChild<QMenu*>(QStringLiteral("pedalMenu"));
    ASSERT_TRUE(pedal);
    QAction* backup = nullptr;
    QAction* restore = nullptr;
    // An action's text includes the '&' that marks its shortcut letter, so the comparison has to
    // contain it. A changed text leaves the pointer null and stops the test below.
    for (QAction* a : pedal->actions()) {
        if (a->text() == QStringLiteral("&Back up…"))
            backup = a;
        if (a->text() == QStringLiteral("R&estore…"))
            restore = a;
    }
    ASSERT_TRUE(backup && restore);

    const QString archive = app.dir.filePath(QStringLiteral("pedal.tar"));
    app.dialogs.panelAnswers.push_back({ true, archive });
    backup->trigger();
    // The archive may exist while it is still being written, and idle() may hold before the work
    // starts; only both together mean a finished backup.
    ASSERT_TRUE(waitUntil([&] { return app.idle() && QFileInfo::exists(archive); }, 30000))
        << app.dialogs.texts().join(u'|').toStdString();
    EXPECT_TRUE(app.dialogs.alerts.isEmpty()) << app.dialogs.texts().join(u'|').toStdString();
    const QByteArray bank1 = app.bankBytes(1);
    const QByteArray bank2 = app.bankBytes(2);

    // Both banks change; only BANK1 is chosen for the restore.
    app.putLoop(1, 0.3);
    app.putLoop(2, 0.4);
    // The restore is later recognised by BANK1 having its old bytes again. Unless they are seen to
    // differ first, that check could pass with nothing restored.
    ASSERT_TRUE(waitUntil([&] { return app.bankBytes(1) != bank1 && app.bankBytes(2) != bank2; }));
    const QByteArray changed2 = app.bankBytes(2);
    QList<BankChoiceDialog::Bank> offered;
    // Stands in for the dialog that lets the user choose banks. It records what was offered and
    // returns the codes of the banks to restore.
    app.flows()->setBankChooser([&](const QList<BankChoiceDialog::Bank>& banks) -> std::optional<QStringList> {
        offered = banks;
        return QStringList { QStringLiteral("BANK1") };
    });
    app.dialogs.panelAnswers.push_back({ true, archive });
    app.dialogs.alertAnswers.push_back(1); // Replace
    restore->trigger();
    ASSERT_TRUE(waitUntil([&] { return app.idle() && app.bankBytes(1) == bank1; }, 30000))
        << app.dialogs.texts().join(u'|').toStdString();
    // Empty banks are offered too: eleven entries, BANK0 to BANK10, though only five hold loops.
    ASSERT_EQ(offered.size(), 11);
    EXPECT_EQ(offered.at(1).code, QStringLiteral("BANK1"));
    ASSERT_EQ(app.dialogs.alerts.size(), 1) << "asked once, before the loop of BANK1 was replaced";
    EXPECT_TRUE(app.dialogs.alerts.first().messageText.startsWith(QStringLiteral("Replace the loop in BANK1")));
    EXPECT_EQ(app.bankBytes(2), changed2) << "a bank not chosen is left alone";
    // The files can be back before the table shows it, so the name gets a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return app.name(1) == QStringLiteral("Bass Line"); })) << "the table is scanned again";
    ASSERT_TRUE(app.view()->companions()->notes()->note());
    EXPECT_EQ(app.view()->companions()->notes()->note()->text(), QStringLiteral("Restored 1 bank from ‘pedal.tar’"));
}

TEST(LibraryWindow, TheRowMenuSwapsAndCopies)
{
    LibraryWindow app;
    ASSERT_TRUE(app.connected());
    const QByteArray arpeggio = readAll(app.loop(4));
    std::unique_ptr<QMenu> menu(app.view()->companions()->rowMenu(4));
    QMenu* copy = menu->findChild<QMenu*>(QStringLiteral("copyMenu"));
    QMenu* swap = menu->findChild<QMenu*>(QStringLiteral("swapMenu"));
    ASSERT_TRUE(copy && swap);
    EXPECT_EQ(copy->title(), QStringLiteral("&Copy to…"));
    EXPECT_EQ(swap->title(), QStringLiteral("&Swap with…"));
    ASSERT_EQ(copy->actions().size(), 10) << "every other bank";
    // The menu leaves out its own bank, so from there on the positions shift by one: for row 4,
    // index 3 is BANK3, index 4 is BANK5 and index 5 is BANK6.
    EXPECT_EQ(copy->actions().at(5)->text(), QStringLiteral("BANK6"));

    copy->actions().at(5)->trigger(); // BANK6, empty: nothing asked
    ASSERT_TRUE(waitUntil([&] { return app.name(6) == QStringLiteral("Arpeggio") && app.idle(); }, 15000))
        << app.dialogs.texts().join(u'|').toStdString();
    EXPECT_EQ(readAll(app.loop(6)), arpeggio);
    EXPECT_EQ(readAll(app.loop(4)), arpeggio);
    EXPECT_TRUE(app.dialogs.alerts.isEmpty());

    // Copying onto a loop asks; Cancel keeps it.
    std::unique_ptr<QMenu> again(app.view()->companions()->rowMenu(4));
    const QByteArray beat = readAll(app.loop(0));
    app.dialogs.alertAnswers.push_back(0);
    again->findChild<QMenu*>(QStringLiteral("copyMenu"))->actions().at(0)->trigger();
    // Checked without a wait: the question is asked, and answered with Cancel, before trigger()
    // returns.
    ASSERT_EQ(app.dialogs.alerts.size(), 1);
    EXPECT_EQ(readAll(app.loop(0)), beat);

    std::unique_ptr<QMenu> third(app.view()->companions()->rowMenu(4));
    // Bank 0 holds a loop, but no answer is queued, since a swap overwrites nothing and does not
    // ask.
    third->findChild<QMenu*>(QStringLiteral("swapMenu"))->actions().at(0)->trigger(); // BANK0
    ASSERT_TRUE(waitUntil([&] { return app.name(0) == QStringLiteral("Arpeggio") && app.idle(); }, 15000));
    EXPECT_EQ(app.name(4), QStringLiteral("Demo Beat"));
    EXPECT_EQ(readAll(app.loop(4)), beat);

    // An empty bank has nothing to copy.
    std::unique_ptr<QMenu> empty(app.view()->companions()->rowMenu(3));
    EXPECT_FALSE(empty->findChild<QMenu*>(QStringLiteral("copyMenu"))->isEnabled());
}

TEST(LibraryWindow, WhileWorkRunsNothingElseStartsAndTheWindowStaysLive)
{
    LibraryWindow app;
    ASSERT_TRUE(app.connected());
    // Atomic because the hook runs on another thread than the test, which goes on handling events
    // while the hook waits.
    std::atomic<bool> hold { true };
    std::atomic<bool> held { false };
    // Stops the writer at its first step and keeps it there until hold is cleared; later steps
    // then pass straight through. This makes the busy state last as long as the checks need.
    app.flows()->setWriterHook([&](BankWriter::Step) {
        held = true;
        while (hold)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    app.flows()->swapRows(0, 3);
    // From here the work is known to be under way, so the checks below cannot run before it starts
    // or after it ends.
    ASSERT_TRUE(waitUntil([&] { return held.load(); }, 15000));

    ASSERT_TRUE(app.flows()->isBusy());
    EXPECT_TRUE(app.flows()->progress()->isVisible());
    EXPECT_FALSE(app.flows()->backupAction()->isEnabled());
    EXPECT_FALSE(app.flows()->restoreAction()->isEnabled());
    WindowActions* actions = app.view()->companions()->actions();
    EXPECT_FALSE(app.view()->importButton()->isEnabled());
    EXPECT_FALSE(app.view()->exportButton()->isEnabled());
    EXPECT_FALSE(app.view()->UpgradeButton()->isEnabled());
    EXPECT_FALSE(actions->importAction()->isEnabled());
    EXPECT_FALSE(actions->renameAction()->isEnabled());
    const QString file = app.pedalFile(QStringLiteral("Late.wav"), 0.2);
    auto data = LibraryWindow::files({ file });
    // Row 5 is empty and the file is in the pedal's format, so running work is the only reason
    // left to refuse it.
    EXPECT_EQ(app.dragOnto(5, *data), Qt::IgnoreAction) << "a drop waits for nothing: it is refused";
    std::unique_ptr<QMenu> menu(app.view()->companions()->rowMenu(1));
    EXPECT_FALSE(menu->findChild<QMenu*>(QStringLiteral("swapMenu"))->isEnabled());

    // Lets the swap finish. What was switched off has to come back afterwards, or the window would
    // stay locked after its first job.
    hold = false;
    ASSERT_TRUE(waitUntil([&] { return app.idle() && app.name(3) == QStringLiteral("Demo Beat"); }, 15000));
    EXPECT_FALSE(app.flows()->progress()->isVisible());
    EXPECT_TRUE(app.flows()->backupAction()->isEnabled());
    EXPECT_TRUE(app.view()->importButton()->isEnabled());
    EXPECT_TRUE(actions->importAction()->isEnabled());
    // Names can be edited in the table again, by a click on the selected cell or by the edit key.
    EXPECT_EQ(app.table()->editTriggers(), QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
}

TEST(LibraryWindow, TheImportPanelTakesSeveralFilesIntoConsecutiveBanks)
{
    LibraryWindow app;
    ASSERT_TRUE(app.connected());
    const QString a = app.pedalFile(QStringLiteral("Alpha.wav"), 0.4);
    const QString b = app.pedalFile(QStringLiteral("Beta.wav"), 0.6);
    // The selected row decides where the batch begins: Alpha goes into bank 5 and Beta into bank
    // 6.
    QTest::mouseClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(5, 2));
    // One entry is the answer to one panel, here with two files.
    app.dialogs.filesAnswers.push_back({ a, b });
    QTest::mouseClick(app.view()->importButton(), Qt::LeftButton);

    ASSERT_TRUE(waitUntil([&] { return app.name(6) == QStringLiteral("Beta") && app.idle(); }, 15000))
        << app.dialogs.texts().join(u'|').toStdString();
    // One panel serves the whole batch, not one for each file.
    EXPECT_EQ(app.dialogs.multipleFilePanels, 1);
    EXPECT_EQ(app.name(5), QStringLiteral("Alpha"));
    EXPECT_EQ(readAll(app.loop(6)), readAll(b));
    EXPECT_TRUE(app.dialogs.alerts.isEmpty());
}

} // namespace
