// Smaller rough edges of the window, each in the window as the application builds it against
// the demo pedal (loops in banks 0 "Demo Beat", 1 "Bass Line", 2 "Pad Chords", 4 and 7): Home
// and End in the table, the menus' mnemonics, Repeat in the Playback menu and across starts,
// the sidebar after the pedal has left, the title naming the loaded loop, the selection after
// a swap, the drop target's mark, and the panel of several files.
#include "DemoWindow.h"
#include "app/BankDragDrop.h"
#include "app/DeviceViewCompanions.h"
#include "app/LibraryFlows.h"
#include "app/TransportControls.h"
#include "app/WindowActions.h"
#include "device/BankTableModel.h"
#include "transfer/TrackTransfer.h"
#include "ui/NewBGColorButton.h"
#include "ui/QtDialogs.h"

#include <QAction>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

using testsupport::waitUntil;

// Adds shorthands to the demo window for steps these tests repeat: selecting a row, reading a
// loop's name and finding a menu by its object name.
struct DetailsWindow : DemoWindow {
    // A single click selects the row without loading its loop, unlike the double click in the
    // title test.
    void select(int row) { QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cell(row, 2)); }
    // Reads the model and not the painted cell, so a wait on it sees a swap as soon as the model
    // does.
    QString name(int row) const { return table()->model()->index(row, BankTableModel::NameColumn).data().toString(); }
    // Null when the menu bar holds no menu of that name.
    QMenu* menu(const QString& objectName) const { return window.menuBar()->findChild<QMenu*>(objectName); }
};

// ---- Home and End ----

struct KeyCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    int from; // -1: nothing selected
    Qt::Key key;
    // Rows count from 0, so End is expected on 10, the last of the eleven banks.
    int expected;
};
class WindowHomeEnd : public ::testing::TestWithParam<KeyCase> { };

TEST_P(WindowHomeEnd, SelectTheFirstOrTheLastBank)
{
    const KeyCase& c = GetParam();
    DetailsWindow app;
    ASSERT_TRUE(app.connected());
    // A start of -1 skips the click and leaves the table without a selection.
    if (c.from >= 0)
        app.select(c.from);
    app.table()->setFocus();
    QTest::keyClick(app.table(), c.key);
    EXPECT_EQ(app.selectedRow(), c.expected);
    // The table's selection and the model's selected row are read separately: a key that moved
    // just the highlight would pass the check above and fail this one.
    EXPECT_EQ(app.view()->bankModel()->selectedRow(), c.expected) << "the bank Import and Play act on";
}

// HomeOnTheFirst covers a key that has nowhere to move, and EndWithNothingSelected one that has no
// row to start from.
INSTANTIATE_TEST_SUITE_P(Cases, WindowHomeEnd,
    ::testing::Values(KeyCase { "HomeFromTheMiddle", 5, Qt::Key_Home, 0 },
        KeyCase { "EndFromTheMiddle", 2, Qt::Key_End, 10 }, KeyCase { "EndWithNothingSelected", -1, Qt::Key_End, 10 },
        KeyCase { "HomeOnTheFirst", 0, Qt::Key_Home, 0 }),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// ---- mnemonics ----

QChar mnemonic(const QString& text)
{
    // Stops one short of the end, so a trailing & is ignored and at(i + 1) stays in range.
    for (qsizetype i = 0; i + 1 < text.size(); ++i)
        if (text.at(i) == u'&') {
            // A doubled && is how Qt writes a plain ampersand. In "Cut && &Paste" the pair at 4
            // and 5 is passed over and the & at 7 yields p.
            if (text.at(i + 1) != u'&')
                return text.at(i + 1).toLower();
            // Steps over the second & of the pair, which would otherwise be taken for the start of
            // a mnemonic.
            ++i;
        }
    // A null QChar tells the caller that the text has no mnemonic.
    return {};
}

// Every entry of the menu has a mnemonic of its own.
void expectMnemonics(QMenu* menu, const char* which)
{
    // Adds the menu's name to the failures reported below, since several menus pass through this
    // helper.
    SCOPED_TRACE(which);
    ASSERT_TRUE(menu);
    // Maps each letter to its entry's text, so that a clash can name both entries. Letters arrive
    // in lower case, so &Save and &stop would clash on s.
    QMap<QChar, QString> seen;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            continue;
        const QChar key = mnemonic(a->text());
        EXPECT_FALSE(key.isNull()) << a->text().toStdString() << " has no mnemonic";
        EXPECT_FALSE(seen.contains(key)) << a->text().toStdString() << " and " << seen.value(key).toStdString();
        seen.insert(key, a->text());
    }
}

TEST(WindowMnemonics, EveryEntryOfEveryMenuHasALetterOfItsOwn)
{
    DetailsWindow app;
    ASSERT_TRUE(app.connected());
    QMenu bar; // the bar's own titles, as one menu
    for (QAction* title : app.window.menuBar()->actions()) {
        bar.addAction(title->text());
        // A title without a submenu passes null and fails the helper's assertion, which ends that
        // call but not this loop.
        expectMnemonics(title->menu(), qPrintable(title->text()));
    }
    expectMnemonics(&bar, "menu bar");
    app.select(4);
    // The caller owns the menu that rowMenu returns, so the unique_ptr deletes it.
    std::unique_ptr<QMenu> row(app.view()->companions()->rowMenu(4));
    expectMnemonics(row.get(), "row menu");
    QStringList pedal;
    // Uniqueness alone would accept any letters, so two entries are also compared with their exact
    // text: b for Back up, e for Restore.
    for (QAction* a : app.menu(QStringLiteral("pedalMenu"))->actions())
        pedal << a->text();
    EXPECT_TRUE(pedal.contains(QStringLiteral("&Back up…")));
    EXPECT_TRUE(pedal.contains(QStringLiteral("R&estore…")));
}

// ---- Repeat in the Playback menu ----

TEST(WindowRepeat, TheMenuEntryAndTheButtonAreOneAndTheChoiceOutlivesTheWindow)
{
    // Declared outside the inner block so that it outlives the first window. The second is built
    // from the same services, which carry the choice across.
    DemoServices s;
    {
        AppWindow program(s.services());
        program.load();
        program.window().show();
        DeviceViewCompanions* companions = program.deviceView()->companions();
        QPushButton* button = program.deviceView()->transportControls()->repeatButton();
        QAction* repeat = companions->actions()->repeatAction();
        ASSERT_TRUE(repeat);
        QMenu* playback = program.window().menuBar()->findChild<QMenu*>(QStringLiteral("playbackMenu"));
        ASSERT_TRUE(playback);
        EXPECT_TRUE(playback->actions().contains(repeat));
        EXPECT_TRUE(repeat->isCheckable());
        EXPECT_EQ(repeat->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
        EXPECT_TRUE(button->shortcut().isEmpty()) << "one owner of Ctrl+R, or Qt calls it ambiguous";
        EXPECT_FALSE(repeat->isChecked());

        // The choice is changed from the menu, then from the button, and each time the other
        // control and the transport must agree.
        repeat->trigger();
        EXPECT_TRUE(button->isChecked());
        EXPECT_TRUE(program.deviceView()->transport()->repeat());
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_FALSE(repeat->isChecked());
        EXPECT_FALSE(program.deviceView()->transport()->repeat());
        // Leaves Repeat on before the window goes. It was off at the start, so finding it on in
        // the next window shows that the choice was kept.
        repeat->trigger();
        ASSERT_TRUE(button->isChecked());
    }
    AppWindow again(s.services());
    // Loading is enough to restore the choice; this window is never shown.
    again.load();
    EXPECT_TRUE(again.deviceView()->transportControls()->repeatButton()->isChecked());
    EXPECT_TRUE(again.deviceView()->transport()->repeat());
    EXPECT_TRUE(again.deviceView()->companions()->actions()->repeatAction()->isChecked());
}

// ---- the sidebar after the pedal has left ----

TEST(WindowSidebar, ForgetsTheFirmwareAndSerialOfAPedalThatLeftButNotAfterAnUpdate)
{
    DetailsWindow app;
    ASSERT_TRUE(app.connected());
    // Fills both fields first, so that the empty strings expected at the end mean they were
    // cleared.
    emit app.center.updateFirmwareVersionOrselialNo(QStringLiteral("V1.2"), QStringLiteral("SN0042"));
    // A firmware verdict's clean-up: the pedal is still there.
    emit app.center.removeBarProgressIndicator();
    EXPECT_EQ(app.view()->firmwareVersion()->text(), QStringLiteral("V1.2"));
    EXPECT_EQ(app.view()->serialNo()->text(), QStringLiteral("SN0042"));

    app.watcher.unplug();
    // The state need not change within unplug() itself, so the test waits for it before reading
    // the fields.
    ASSERT_TRUE(waitUntil([&] { return !app.state.DidDconnectVolume(); }));
    EXPECT_EQ(app.view()->firmwareVersion()->text(), QString());
    EXPECT_EQ(app.view()->serialNo()->text(), QString());
}

// ---- the title names the loaded loop ----

TEST(WindowTitle, NamesTheLoadedBankAndLoopBeforeThePedal)
{
    DetailsWindow app;
    ASSERT_TRUE(app.connected());
    EXPECT_EQ(app.window.windowTitle(), QStringLiteral("Brumo+"));
    QTest::mouseDClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(1, 1));
    ASSERT_TRUE(app.view()->transport()->loopPlayer());
    EXPECT_EQ(app.window.windowTitle(), QStringLiteral("BANK1 — Bass Line — Brumo+"));
    app.select(4); // selecting is not loading
    EXPECT_EQ(app.window.windowTitle(), QStringLiteral("BANK1 — Bass Line — Brumo+"));
    // Bank 3 is empty in the demo pedal, so it needs a loop before a double click can load one. As
    // that loop has no name, the title leaves out its middle part and the dash that goes with it.
    app.putLoop(3, 1.0); // a loop without a track name
    QTest::mouseDClick(app.table()->viewport(), Qt::LeftButton, {}, app.cell(3, 1));
    EXPECT_EQ(app.window.windowTitle(), QStringLiteral("BANK3 — Brumo+"));
    app.watcher.unplug();
    // Unplugging removes the bank's part of the title as well as the pedal's name.
    ASSERT_TRUE(waitUntil([&] { return app.window.windowTitle() == QStringLiteral("NO Device"); }));
}

// ---- a swap moves the selection with the loop; the drop target is marked ----

// A row's drag from `from` moved over `to` and dropped there, with synthetic drag events; the
// viewport's picture while the drag is held over `to`.
QImage dragRow(DetailsWindow& app, int from, int to)
{
    // The events below carry a bare pointer to this data, so it must live until the drop has been
    // handled; the unique_ptr frees it on return.
    std::unique_ptr<QMimeData> data(BankDragDrop::dataForRow(
        app.view()->bankModel()->modelNumberArray().at(static_cast<size_t>(from)), app.dir.filePath("drag")));
    QWidget* viewport = app.table()->viewport();
    const QPoint at = app.cell(to, 1);
    const Qt::DropActions possible = Qt::CopyAction | Qt::MoveAction;
    // Enter, move and drop follow the order of a real drag. sendEvent handles each one before it
    // returns, so the table can be inspected between them.
    QDragEnterEvent enter(at, possible, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at, possible, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    // Read between move and drop, while the row is still marked; the picture is taken here for the
    // same reason.
    EXPECT_EQ(app.table()->dropRow(), to);
    const QImage held = viewport->grab().toImage();
    QDropEvent drop(QPointF(at), possible, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    return held;
}

TEST(WindowSwap, TheSelectionFollowsTheMovedLoopAndTheDropTargetIsMarked)
{
    DetailsWindow app;
    ASSERT_TRUE(app.connected());
    LibraryFlows* flows = app.view()->companions()->library();

    // Through the row menu's Swap with…: BANK0's loop goes to BANK5, and so does the selection.
    app.select(0);
    // The swap may go on after this call. Waiting for both an idle flow and the new name in row 5
    // means the selection is read when the work has ended and the table shows it.
    flows->swapRows(0, 5);
    ASSERT_TRUE(waitUntil([&] { return !flows->isBusy() && app.name(5) == QStringLiteral("Demo Beat"); }, 15000));
    EXPECT_EQ(app.selectedRow(), 5);
    EXPECT_EQ(app.view()->bankModel()->selectedRow(), 5);

    // By a drag: BANK1's row dropped on BANK6's.
    app.select(1);
    const QPoint target = app.cell(6, 1);
    // Taken while row 1 is selected, so row 6 gives its plain colour and not that of the
    // selection.
    const QColor before = app.table()->viewport()->grab().toImage().pixelColor(target);
    const QImage held = dragRow(app, 1, 6);
    const QColor marked = held.pixelColor(target * held.devicePixelRatio());
    // Red + green - 2 * blue measures how yellow a pixel is: any grey gives 0, pure yellow 255 +
    // 255 - 0 = 510. The mark has to raise it by more than 40.
    EXPECT_GT(marked.red() + marked.green() - 2 * marked.blue(), before.red() + before.green() - 2 * before.blue() + 40)
        << "the row under the drag is tinted yellow";
    ASSERT_TRUE(waitUntil([&] { return !flows->isBusy() && app.name(6) == QStringLiteral("Bass Line"); }, 15000));
    EXPECT_EQ(app.selectedRow(), 6);
    // The mark must not stay on the row once the drop is over.
    EXPECT_EQ(app.table()->dropRow(), -1);
}

// ---- the panel of several files ----

TEST(WindowImportSeveral, ThePanelIsTitledForSeveralFiles)
{
    DetailsWindow app;
    ASSERT_TRUE(app.connected());
    // The selected bank supplies the number in the title expected below.
    app.select(3);
    QTest::mouseClick(app.view()->importButton(), Qt::LeftButton);
    ASSERT_EQ(app.dialogs.multipleFilePanels, 1);
    const Dialogs::OpenPanel& panel = app.dialogs.openPanels.last();
    EXPECT_EQ(panel.title, QStringLiteral("Import into BANK3"));
    // Must be set before the next line may call it. For several files the title gives their count
    // and names no bank.
    ASSERT_TRUE(panel.titleForCount);
    EXPECT_EQ(panel.titleForCount(4), QStringLiteral("Import 4 files"));
}

TEST(WindowImportSeveral, QtsPanelFollowsTheChoiceAndShowsWholeColumns)
{
    QTemporaryDir dir;
    // Four bytes in each file are enough, as this test looks at the list and the title and never
    // at audio.
    for (const char* name : { "Bridge140.wav", "Verse.wav", "Chorus with a long name.wav", "Outro.wav" })
        testsupport::writeAll(dir.filePath(QLatin1String(name)), "RIFF");
    QWidget window;
    // The window is passed as parent, which lets findChild reach the file dialog below.
    QtDialogs dialogs(&window);
    Dialogs::OpenPanel panel;
    panel.title = QStringLiteral("Import into BANK3");
    panel.titleForCount = [](int n) { return QStringLiteral("Import %1 files").arg(n); };
    panel.directory = dir.path();
    panel.options.append(
        Dialogs::CheckOption { QStringLiteral("Normalise"), false, {}, QStringLiteral("Normalise to \u221214 LUFS") });
    // Returns while the panel is still open, so the test can operate it; the callback ignores the
    // result.
    dialogs.beginOpenFilesPanel(panel, [](bool, const QStringList&) {});
    auto* d = window.findChild<QFileDialog*>();
    ASSERT_TRUE(d);
    // listView and treeView are the object names Qt gives the views inside its own QFileDialog. A
    // native system panel would offer neither.
    auto* list = d->findChild<QAbstractItemView*>(QStringLiteral("listView"));
    auto* tree = d->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_TRUE(list && tree);
    // QFileDialog fills its model in the background. Selecting before all four files are listed
    // would put a smaller count in the title.
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount(list->rootIndex()) == 4; }));

    EXPECT_EQ(d->windowTitle(), QStringLiteral("Import into BANK3"));
    list->selectAll();
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Import 4 files"));
    // ClearAndSelect brings the choice from four files down to one, and the title goes back from
    // the count to the bank.
    list->selectionModel()->select(
        list->model()->index(0, 0, list->rootIndex()), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Import into BANK3"));
    // A checked option stays in the title whatever the choice of files does to it.
    auto* normalise = d->findChild<QCheckBox*>(QStringLiteral("panelOption"));
    ASSERT_TRUE(normalise);
    // The option's fourth field is the text it adds after a dash while checked; its label,
    // Normalise, does not appear alone in the title.
    normalise->setChecked(true);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Import into BANK3 \u2014 Normalise to \u221214 LUFS"));
    list->selectAll();
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Import 4 files \u2014 Normalise to \u221214 LUFS"));
    list->selectionModel()->select(
        list->model()->index(1, 0, list->rootIndex()), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Import into BANK3 \u2014 Normalise to \u221214 LUFS"));
    // Unchecking removes just the option's part and leaves the bank's title.
    normalise->setChecked(false);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Import into BANK3"));

    // Each column has to size itself to its contents, or a long file name such as the third one
    // above could be cut short.
    for (int section = 0; section < tree->header()->count(); ++section)
        EXPECT_EQ(tree->header()->sectionResizeMode(section), QHeaderView::ResizeToContents) << section;
    // Closes the panel before dialogs and window go out of scope.
    d->reject();
}

} // namespace
