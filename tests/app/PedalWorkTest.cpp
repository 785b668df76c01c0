// One owner of "the pedal is busy": a swap, an import, a backup and a firmware update each hold
// the window's pedal gate, held in the middle of their work here, while every control that
// would start other pedal work is checked (buttons, actions, the menu bar, the row menu, drops,
// the status line), again once the work has ended, and the bank table's scans are counted:
// none while the work runs, one at its end where it changed the pedal, never a second one from
// the folder watch.
#include "app/PedalWork.h"

#include "DemoWindow.h"
#include "TestSupport.h"
#include "app/BankDragDrop.h"
#include "app/DeviceViewCompanions.h"
#include "app/LibraryFlows.h"
#include "app/TransferNotes.h"
#include "app/WindowActions.h"
#include "device/BankTableModel.h"
#include "firmware/FirmwareImage.h"
#include "firmware/UsbHID.h"
#include "platform/sim/SimHidPedal.h"
#include "transfer/TrackTransfer.h"
#include "ui/NewBGColorButton.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <gtest/gtest.h>

namespace {

using testsupport::waitUntil;

TEST(PedalWork, OneHoldAtATimeAndItEndsWithItsScope)
{
    PedalWork gate;
    QSignalSpy changes(&gate, &PedalWork::changed);
    {
        PedalWork::Hold backup = gate.acquire(PedalWork::Kind::Library, QStringLiteral("A backup is running."));
        ASSERT_TRUE(backup);
        EXPECT_EQ(gate.holder(), PedalWork::Kind::Library);
        EXPECT_EQ(gate.reason(), QStringLiteral("A backup is running."));
        EXPECT_FALSE(gate.acquire(PedalWork::Kind::Transfer)) << "a second piece of work is refused";
        EXPECT_FALSE(gate.acquire(PedalWork::Kind::Firmware));
        EXPECT_EQ(gate.reason(), QStringLiteral("A backup is running.")) << "a refusal leaves the holder";
        PedalWork::Hold movedOn = std::move(backup);
        EXPECT_TRUE(gate.isHeld()) << "a moved hold still holds";
    }
    EXPECT_FALSE(gate.isHeld());
    EXPECT_TRUE(gate.reason().isEmpty());
    PedalWork::Hold transfer = gate.acquire(PedalWork::Kind::Transfer);
    EXPECT_EQ(gate.reason(), PedalWork::reasonFor(PedalWork::Kind::Transfer)) << "the kind's own words";
    EXPECT_TRUE(gate.reason().startsWith(QStringLiteral("Busy: ")));
    transfer.release();
    transfer.release();
    ASSERT_EQ(changes.size(), 4) << "taken, free, taken, free: nothing for a refusal or a second release";
    EXPECT_EQ(changes.at(0), (QVariantList { true, QStringLiteral("A backup is running.") }));
    EXPECT_EQ(changes.at(1), (QVariantList { false, QString() }));
}

// The demo window over the demo pedal's volume and its HID interface.
struct GateWindow : DemoServices {
    SimHidPedal pedal;
    AppWindow program { services(pedal) };

    GateWindow()
    {
        program.load();
        program.window().resize(980, 640);
        program.window().show();
    }
    BrumoDeviceView* view() const { return program.deviceView(); }
    BankTableView* table() const { return view()->tableView(); }
    DeviceViewCompanions& companions() const { return *view()->companions(); }
    bool connected() const
    {
        return waitUntil([&] { return table()->model()->rowCount() == 11 && view()->hid()->getDeviceRef(); });
    }
    void select(int row)
    {
        QTest::mouseClick(
            table()->viewport(), Qt::LeftButton, {}, table()->visualRect(table()->model()->index(row, 2)).center());
    }
    QString file(const QString& name, double seconds)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(testsupport::writePedalWav(path, seconds, 330.0));
        return path;
    }
    // Whether a drag over `row` would be taken.
    bool dropTaken(int row, const QMimeData& data)
    {
        const QPoint at = table()->visualRect(table()->model()->index(row, 1)).center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(table()->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(table()->viewport(), &move);
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(table()->viewport(), &leave);
        return enter.isAccepted() && move.isAccepted();
    }

    // The menus of the menu bar whose entries can start pedal work (Playback only reads it).
    QList<QMenu*> barMenus()
    {
        QList<QMenu*> menus;
        for (QAction* entry : program.window().menuBar()->actions())
            if (entry->menu() && entry->text() != QStringLiteral("&Help")
                && entry->text() != QStringLiteral("Play&back"))
                menus.append(entry->menu());
        return menus;
    }

    // Every control that would start pedal work and is not off with `reason` in its tooltip,
    // and the status line when it does not say it. Row 0 holds a loop (Demo Beat), row 3 none.
    QStringList openControls(const QString& reason)
    {
        QStringList open;
        const auto check = [&](const char* name, bool enabled, const QString& tip) {
            if (enabled || tip != reason)
                open << QStringLiteral("%1 (%2)").arg(QLatin1String(name), tip);
        };
        const QLabel* line = view()->updateStateLine();
        const bool flashing = view()->isUpdatingFirmware();
        if (!line->isVisible()
            || (flashing ? !line->text().startsWith(QStringLiteral("Updating firmware")) : line->text() != reason))
            open << QStringLiteral("status line (%1)").arg(line->text());
        for (QMenu* menu : barMenus()) {
            if (!menu->toolTipsVisible())
                open << QStringLiteral("%1 menu's tooltips").arg(menu->title());
            for (QAction* a : menu->actions())
                if (a->objectName() != QStringLiteral("playPause") && a->objectName() != QStringLiteral("stop")
                    && a->objectName() != QStringLiteral("quit")
                    && !a->isSeparator()
                    // They open a window or a box; what they could start there is gated there.
                    && a->objectName() != QStringLiteral("history") && a->objectName() != QStringLiteral("preferences"))
                    check(a->objectName().toUtf8().constData(), a->isEnabled(), a->toolTip());
        }
        check("Import button", view()->importButton()->isEnabled(), view()->importButton()->toolTip());
        check("Export button", view()->exportButton()->isEnabled(), view()->exportButton()->toolTip());
        check("Upgrade button", view()->UpgradeButton()->isEnabled(), view()->UpgradeButton()->toolTip());
        WindowActions* actions = companions().actions();
        LibraryFlows* flows = companions().library();
        for (QAction* a : { actions->importAction(), actions->exportAction(), actions->upgradeAction(),
                 actions->renameAction(), actions->refreshAction(), flows->backupAction(), flows->restoreAction() })
            check(a->objectName().toUtf8().constData(), a->isEnabled(), a->toolTip());
        std::unique_ptr<QMenu> menu(companions().rowMenu(0));
        if (!menu->toolTipsVisible())
            open << QStringLiteral("row menu's tooltips");
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && a->text() != QStringLiteral("&Play"))
                check(a->text().toUtf8().constData(), a->isEnabled(), a->toolTip());
        if (table()->editTriggers() != QAbstractItemView::NoEditTriggers)
            open << QStringLiteral("name editor");
        QMimeData files;
        files.setUrls({ QUrl::fromLocalFile(dir.filePath(QStringLiteral("any.wav"))) });
        if (dropTaken(3, files))
            open << QStringLiteral("file drop");
        std::unique_ptr<QMimeData> row(BankDragDrop::dataForRow(
            view()->bankModel()->modelNumberArray().at(0), dir.filePath(QStringLiteral("drag"))));
        if (dropTaken(3, *row))
            open << QStringLiteral("row drop");
        return open;
    }
    // Every control that would start pedal work and is not back on, without a tooltip, once the
    // work has ended; and the status line when it still shows. Row 3 is the selected one.
    QStringList closedControls()
    {
        QStringList closed;
        const auto check = [&](const QString& name, bool enabled, const QString& tip) {
            if (!enabled || !tip.isEmpty())
                closed << QStringLiteral("%1 (%2)").arg(name, tip);
        };
        check(QStringLiteral("Import button"), view()->importButton()->isEnabled(), view()->importButton()->toolTip());
        check(
            QStringLiteral("Upgrade button"), view()->UpgradeButton()->isEnabled(), view()->UpgradeButton()->toolTip());
        check(QStringLiteral("Export button"), view()->exportButton()->isEnabled() || view()->selectedBankEmpty(),
            view()->exportButton()->toolTip());
        for (QMenu* menu : barMenus())
            for (QAction* a : menu->actions())
                if (!a->isSeparator() && a->objectName() != QStringLiteral("playPause")
                    && a->objectName() != QStringLiteral("export") && a->objectName() != QStringLiteral("quit")
                    && a->objectName() != QStringLiteral("stop")
                    // Undo and Redo come back as far as the history has something to undo.
                    && a->objectName() != QStringLiteral("undo") && a->objectName() != QStringLiteral("redo"))
                    // An action without a tooltip gives its text as one: only a reason counts.
                    check(a->objectName(), a->isEnabled(),
                        a->toolTip().startsWith(QStringLiteral("Busy")) ? a->toolTip() : QString());
        std::unique_ptr<QMenu> menu(companions().rowMenu(0));
        if (menu->toolTipsVisible())
            closed << QStringLiteral("row menu's tooltips");
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && a->text() != QStringLiteral("Play") && !a->isEnabled())
                closed << a->text();
        if (table()->editTriggers() == QAbstractItemView::NoEditTriggers)
            closed << QStringLiteral("name editor");
        QMimeData files;
        files.setUrls({ QUrl::fromLocalFile(dir.filePath(QStringLiteral("any.wav"))) });
        if (!dropTaken(3, files))
            closed << QStringLiteral("file drop");
        if (view()->updateStateLine()->isVisible())
            closed << QStringLiteral("status line (%1)").arg(view()->updateStateLine()->text());
        return closed;
    }

    // Presses every control that would start pedal work; true when none started anything.
    bool pressesStartNothing()
    {
        const qsizetype asked = dialogs.openPanels.size() + dialogs.savePanels.size() + dialogs.alerts.size();
        const PedalWork::Kind holder = view()->pedalWork()->holder();
        QTest::mouseClick(view()->importButton(), Qt::LeftButton);
        QTest::mouseClick(view()->exportButton(), Qt::LeftButton);
        QTest::mouseClick(view()->UpgradeButton(), Qt::LeftButton);
        QTest::keyClick(&program.window(), Qt::Key_I, Qt::ControlModifier);
        QTest::keyClick(&program.window(), Qt::Key_E, Qt::ControlModifier);
        companions().library()->backupAction()->trigger();
        companions().library()->swapRows(1, 2);
        return dialogs.openPanels.size() + dialogs.savePanels.size() + dialogs.alerts.size() == asked
            && view()->pedalWork()->holder() == holder;
    }
};

// Holds the work's thread at the hook until released, so the window can be looked at meanwhile.
struct Latch {
    std::atomic<bool> held { false };
    std::atomic<bool> go { false };
    void wait()
    {
        held = true;
        for (int i = 0; i < 3000 && !go; ++i)
            QThread::msleep(5);
    }
};

struct HoldCase {
    const char* name;
    QString reason;
    bool latched; // held on the work's thread by a latch; otherwise watched from within
    // Starts the work; `latch` stops it in the middle where the case can. For a firmware update,
    // which runs on the main thread, `inside` is called at every packet instead.
    std::function<void(GateWindow&, Latch& latch, const std::function<void()>& inside)> start;
    int scansAfter; // the scans of the table from the start to well after the end; -1: not counted
};

void PrintTo(const HoldCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string caseName(const ::testing::TestParamInfo<HoldCase>& info)
{
    return info.param.name;
}

class HeldWork : public ::testing::TestWithParam<HoldCase> { };

TEST_P(HeldWork, KeepsEveryOtherStartOffAndScansOnceAtMost)
{
    const HoldCase& c = GetParam();
    GateWindow app;
    ASSERT_TRUE(app.connected());
    app.select(3);
    QSignalSpy scans(app.view()->bankModel(), &BankTableModel::banksReloaded);
    QStringList openDuringHold;
    int scansDuringHold = -1;
    // Whatever the window does while the pedal is held, nothing is turned back on. Looked at
    // once every follower has had its turn.
    QObject::connect(
        app.view(), &BrumoDeviceView::commandsChanged, app.view(),
        [&] {
            if (app.view()->pedalWork()->isHeld())
                openDuringHold += app.openControls(c.reason);
        },
        Qt::QueuedConnection);
    Latch latch;
    int packets = 0;
    c.start(app, latch, [&] {
        if (++packets == 3) {
            openDuringHold += app.openControls(c.reason);
            EXPECT_TRUE(app.pressesStartNothing());
            scansDuringHold = static_cast<int>(scans.size());
        }
    });
    if (c.latched) {
        ASSERT_TRUE(waitUntil([&] { return latch.held.load(); }, 15000))
            << app.dialogs.texts().join(u'|').toStdString();
        EXPECT_EQ(app.view()->pedalWork()->reason(), c.reason);
        openDuringHold += app.openControls(c.reason);
        // Long enough for the folder watch to have answered the work's own files.
        QTest::qWait(3 * 400);
        openDuringHold += app.openControls(c.reason);
        EXPECT_TRUE(app.pressesStartNothing());
        scansDuringHold = static_cast<int>(scans.size());
        latch.go = true;
    }
    ASSERT_TRUE(waitUntil([&] { return !app.view()->pedalWork()->isHeld(); }, 600000));
    EXPECT_EQ(scansDuringHold, 0);
    EXPECT_TRUE(openDuringHold.isEmpty()) << openDuringHold.join(QStringLiteral(", ")).toStdString();
    // Well past the folder watch's settling: a second scan would have come by now.
    QTest::qWait(3 * 400);
    if (c.scansAfter >= 0) {
        EXPECT_EQ(scans.size(), c.scansAfter);
    }
    const QStringList closedAfter = app.closedControls();
    EXPECT_TRUE(closedAfter.isEmpty()) << closedAfter.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(app.table()->editTriggers(), QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
}

const HoldCase kHoldCases[] = {
    { "Swap", QStringLiteral("Busy: swapping BANK0 and BANK1"), true,
        [](GateWindow& app, Latch& latch, const std::function<void()>&) {
            // Held with both banks locked and new files staged under hidden names.
            app.companions().library()->setWriterHook([&latch](BankWriter::Step step) {
                if (step != BankWriter::Step::Prepared && !latch.held)
                    latch.wait();
            });
            std::unique_ptr<QMenu> menu(app.companions().rowMenu(0));
            QMenu* swap = menu->findChild<QMenu*>(QStringLiteral("swapMenu"));
            ASSERT_TRUE(swap && swap->isEnabled());
            swap->actions().at(0)->trigger(); // BANK1
        },
        1 },
    { "Clear", QStringLiteral("Busy: clearing BANK1"), true,
        [](GateWindow& app, Latch& latch, const std::function<void()>&) {
            // Held with the bank locked and its emptying staged under hidden names.
            app.companions().library()->setWriterHook([&latch](BankWriter::Step) {
                if (!latch.held)
                    latch.wait();
            });
            app.dialogs.alertAnswers.push_back(1); // Clear
            std::unique_ptr<QMenu> menu(app.companions().rowMenu(1));
            QAction* clear = menu->findChild<QAction*>(QStringLiteral("clearRow"));
            ASSERT_TRUE(clear && clear->isEnabled());
            clear->trigger();
        },
        1 },
    { "Import", QStringLiteral("Busy: importing into BANK3"), true,
        [](GateWindow& app, Latch& latch, const std::function<void()>&) {
            app.view()->transfer()->setBankWriterHook([&latch](BankWriter::Step step) {
                if (step == BankWriter::Step::Synced && !latch.held)
                    latch.wait();
            });
            app.dialogs.filesAnswers.push_back({ app.file(QStringLiteral("Drum Fill.wav"), 1.0) });
            QTest::mouseClick(app.view()->importButton(), Qt::LeftButton);
        },
        1 },
    { "Backup", QStringLiteral("Busy: backing up the pedal"), true,
        [](GateWindow& app, Latch& latch, const std::function<void()>&) {
            app.companions().library()->setWorkHook([&latch] { latch.wait(); });
            app.dialogs.panelAnswers.push_back({ true, app.dir.filePath(QStringLiteral("pedal.tar")) });
            app.companions().library()->backupAction()->trigger();
        },
        0 },
    { "FirmwareUpdate", QStringLiteral("Busy: updating the pedal's firmware"), false,
        [](GateWindow& app, Latch&, const std::function<void()>& inside) {
            QByteArray payload;
            for (int i = 0; i < 32 * 12; ++i)
                payload.append(static_cast<char>(i * 31));
            const QString path = app.dir.filePath(QStringLiteral("fw.bin"));
            ASSERT_TRUE(testsupport::writeAll(path, FirmwareImage::makeImage(payload)));
            QObject::connect(&app.center, &NotificationCenter::updateBarProgress, inside);
            app.dialogs.panelAnswers.push_back({ true, path });
            QTest::mouseClick(app.view()->UpgradeButton(), Qt::LeftButton);
            ASSERT_TRUE(waitUntil([&] { return app.view()->pedalWork()->isHeld(); }));
        },
        // The update ends by reading the banks again, as a reconnection does (more than once,
        // through the pedal's return; not this gate's doing).
        -1 },
};

INSTANTIATE_TEST_SUITE_P(Work, HeldWork, ::testing::ValuesIn(kHoldCases), caseName);

// The update holds the pedal from its prompt on, so nothing else starts while the person picks
// a file; and an update asked for while an import writes (the gig-day flash in the middle of
// an import) is refused in words, with nothing sent to the pedal, as is a drop that comes
// anyway.
TEST(PedalWorkWindow, UpgradeHoldsThePedalFromItsPromptAndWaitsForAnImport)
{
    GateWindow app;
    ASSERT_TRUE(app.connected());
    app.select(3);
    bool heldAtPrompt = false;
    QString importTipAtPrompt;
    app.dialogs.whileShown = [&](const Dialogs::Alert& alert) {
        if (alert.messageText != UsbHID::kPromptTitle)
            return;
        heldAtPrompt = app.view()->pedalWork()->holder() == PedalWork::Kind::Firmware
            && !app.view()->importButton()->isEnabled();
        importTipAtPrompt = app.view()->importButton()->toolTip();
    };
    app.dialogs.alertAnswers.push_back(1); // Cancel
    QTest::mouseClick(app.view()->UpgradeButton(), Qt::LeftButton);
    EXPECT_TRUE(heldAtPrompt);
    EXPECT_EQ(importTipAtPrompt, PedalWork::kFirmwareReason);
    EXPECT_FALSE(app.view()->pedalWork()->isHeld()) << "a cancelled prompt lets the pedal go";
    EXPECT_TRUE(app.view()->importButton()->isEnabled());
    app.dialogs.whileShown = nullptr;

    Latch latch;
    app.view()->transfer()->setBankWriterHook([&latch](BankWriter::Step step) {
        if (step == BankWriter::Step::Synced && !latch.held)
            latch.wait();
    });
    app.dialogs.filesAnswers.push_back({ app.file(QStringLiteral("Verse Groove 96.wav"), 1.0) });
    QTest::mouseClick(app.view()->importButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return latch.held.load(); }, 15000));
    const qsizetype alerts = app.dialogs.alerts.size();
    const qsizetype sent = app.pedal.received().size();
    app.view()->hid()->EraseFirmWare();
    ASSERT_EQ(app.dialogs.alerts.size(), alerts + 1);
    EXPECT_EQ(app.dialogs.alerts.last().informativeText, QStringLiteral("Busy: importing into BANK3"));
    EXPECT_EQ(app.pedal.received().size(), sent) << "nothing reached the pedal";
    EXPECT_EQ(app.view()->pedalWork()->holder(), PedalWork::Kind::Transfer);
    app.companions().library()->importDropped(1, { app.file(QStringLiteral("Late.wav"), 1.0) });
    EXPECT_EQ(app.dialogs.alerts.size(), alerts + 1);
    EXPECT_TRUE(app.companions().notes()->note()->text().startsWith(QStringLiteral("Busy: importing into BANK3")))
        << app.companions().notes()->note()->text().toStdString();
    latch.go = true;
    ASSERT_TRUE(waitUntil([&] { return !app.view()->pedalWork()->isHeld(); }, 15000));
    EXPECT_FALSE(app.view()->isUpdatingFirmware());
}

} // namespace
