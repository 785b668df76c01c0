#include "ui/BankTableView.h"

#include "../device/VolumeFixture.h"
#include "device/BankTableModel.h"
#include "device/ConnectionState.h"
#include "platform/NotificationCenter.h"
#include "platform/ScriptedDialogs.h"
#include "ui/ColorTableRowView.h"
#include "ui/DeviceNameDelegate.h"
#include "ui/DeviceNameTextField.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

bool focusOn(QWidget* w)
{
    w->activateWindow();
    if (!QTest::qWaitForWindowActive(w->window()))
        return false;
    w->setFocus(Qt::OtherFocusReason);
    return testsupport::waitUntil([&] { return w->hasFocus(); }, 2000);
}

// Types like a keyboard, also characters QTest has no key for (accented letters).
void type(QWidget* w, const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(w, c.toLatin1());
        else
            QTest::sendKeyEvent(
                QTest::Click, w, static_cast<Qt::Key>(c.toUpper().unicode()), QString(c), Qt::NoModifier);
    }
}

// A name field alone in a window, the way the table shows it while editing.
class NameFieldTest : public ::testing::Test {
protected:
    NameFieldTest()
        : other(new QLineEdit(&window)) // first in the focus chain: the field starts idle
        , field(new DeviceNameTextField(&center, &window))
        , posted(&center, &NotificationCenter::getTableViewCellName)
    {
        field->setGeometry(0, 0, 200, 30);
        other->setGeometry(0, 40, 200, 30);
        window.resize(220, 80);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_TRUE(focusOn(other));
        EXPECT_FALSE(field->isEditing());
    }
    // Starts an edit of the field showing `shown`.
    void edit(const QString& shown)
    {
        field->setText(shown);
        ASSERT_TRUE(focusOn(field));
        ASSERT_TRUE(field->isEditing());
    }
    void endByFocusLoss() { ASSERT_TRUE(focusOn(other)); }
    QStringList postedNames() const
    {
        QStringList names;
        for (const auto& args : posted)
            names.append(args.at(0).toString());
        return names;
    }

    NotificationCenter center;
    QWidget window;
    QLineEdit* other;
    DeviceNameTextField* field;
    QSignalSpy posted;
};

TEST_F(NameFieldTest, TypingIsFilteredCharacterByCharacter)
{
    struct Case {
        QString shown;
        QString typed;
        QString result;
    };
    const Case cases[] = {
        { QString(), QStringLiteral("Loop 1"), QStringLiteral("Loop1") },
        { QString(18, QLatin1Char('a')), QStringLiteral("b"), QString(18, QLatin1Char('a')) },
        { QStringLiteral("Ab"), QStringLiteral("\u00e9!-_. \u00fc9"), QStringLiteral("Ab9") },
    };
    for (const Case& c : cases) {
        edit(c.shown);
        type(field, c.typed);
        EXPECT_EQ(field->text(), c.result) << qPrintable(c.typed);
        EXPECT_EQ(field->modifyNameTemporary(), c.result) << qPrintable(c.typed);
        endByFocusLoss();
    }
    EXPECT_EQ(
        postedNames(), (QStringList { QStringLiteral("Loop1"), QString(18, QLatin1Char('a')), QStringLiteral("Ab9") }));
}

TEST_F(NameFieldTest, RefusedChangeKeepsTheCaret)
{
    edit(QStringLiteral("Abcd"));
    field->setCursorPosition(2);
    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_EQ(field->text(), QStringLiteral("Abcd"));
    EXPECT_EQ(field->cursorPosition(), 2);
    QTest::keyClick(field, Qt::Key_X);
    EXPECT_EQ(field->text(), QStringLiteral("Abxcd"));
}

TEST_F(NameFieldTest, PastingKeepsTheAllowedCharacters)
{
    edit(QStringLiteral("Go"));
    QApplication::clipboard()->setText(QStringLiteral("two words"));
    QTest::keySequence(field, QKeySequence::Paste);
    EXPECT_EQ(field->text(), QStringLiteral("Gotwowords"));
    QApplication::clipboard()->setText(QStringLiteral("!?"));
    QTest::keySequence(field, QKeySequence::Paste);
    EXPECT_EQ(field->text(), QStringLiteral("Gotwowords")) << "nothing of it allowed";
    QApplication::clipboard()->setText(QStringLiteral("Fine12"));
    QTest::keySequence(field, QKeySequence::Paste);
    EXPECT_EQ(field->text(), QStringLiteral("GotwowordsFine12"));
}

// What an edit does to a name: the rule judges what is typed, never the name it went into, so
// every name the pedal holds (an import writes the file's own name, spaces and all) is editable.
struct EditCase {
    const char* name;
    QString shown;
    std::function<void(QWidget* field)> keys;
    QString result;
    bool ruleShown; // the note beside the field told why a key did nothing
};

void PrintTo(const EditCase& c, std::ostream* out)
{
    *out << c.name;
}

class NameFieldEdits : public NameFieldTest, public ::testing::WithParamInterface<EditCase> { };

TEST_P(NameFieldEdits, TakeWhatTheRuleAllowsOfWhatIsTyped)
{
    const EditCase& c = GetParam();
    QSignalSpy rule(field, &DeviceNameTextField::ruleApplied);
    edit(c.shown);
    c.keys(field);
    EXPECT_EQ(field->text(), c.result);
    EXPECT_EQ(rule.count() > 0, c.ruleShown);
    endByFocusLoss();
    EXPECT_EQ(postedNames(), QStringList { c.result });
}

const QString kImported = QStringLiteral("Verse Groove 96"); // Verse Groove 96.wav, imported
const QString kLongest = QStringLiteral("Verse Groove 96 take two final B"); // 32 bytes, the record's all

const auto endThen = [](const QString& typed) {
    return [typed](QWidget* f) {
        QTest::keyClick(f, Qt::Key_End);
        type(f, typed);
    };
};

const EditCase kEditCases[] = {
    { "ImportedNameEndThenTyping", kImported, endThen(QStringLiteral("b")), QStringLiteral("Verse Groove 96b"), false },
    { "ImportedNameForbiddenCharacterTyped", kImported, endThen(QStringLiteral(" !é")), kImported, true },
    { "ImportedNameDeleteInTheMiddle", kImported,
        [](QWidget* f) {
            QTest::keyClick(f, Qt::Key_Home);
            for (int i = 0; i < 6; ++i)
                QTest::keyClick(f, Qt::Key_Delete);
            type(f, QStringLiteral("Chorus"));
        },
        QStringLiteral("ChorusGroove 96"), false },
    { "SpacesAndDigitsKeptAroundATypedDigit", QStringLiteral("Take 2 mix 808"),
        [](QWidget* f) {
            QTest::keyClick(f, Qt::Key_Home);
            for (int i = 0; i < 6; ++i)
                QTest::keyClick(f, Qt::Key_Right);
            type(f, QStringLiteral("3"));
        },
        QStringLiteral("Take 23 mix 808"), false },
    { "LongestNameGrowsNoFurtherButShrinks", kLongest,
        [](QWidget* f) {
            endThen(QStringLiteral("x"))(f);
            QTest::keyClick(f, Qt::Key_Backspace);
            type(f, QStringLiteral("C"));
        },
        QStringLiteral("Verse Groove 96 take two final C"), true },
    { "NewNameStopsAt18", QString(), [](QWidget* f) { type(f, QStringLiteral("Abcdefghij123456789")); },
        QStringLiteral("Abcdefghij12345678"), true },
    { "SelectAllAndTypeReplaces", kLongest,
        [](QWidget* f) {
            QTest::keySequence(f, QKeySequence::SelectAll);
            type(f, QStringLiteral("New"));
        },
        QStringLiteral("New"), false },
};

INSTANTIATE_TEST_SUITE_P(Names, NameFieldEdits, ::testing::ValuesIn(kEditCases),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

TEST_F(NameFieldTest, EveryEndPostsOnceAlsoWithoutChanges)
{
    const QString imported = QStringLiteral("An imported name 25 byte");
    edit(imported);
    endByFocusLoss();
    EXPECT_EQ(postedNames(), QStringList { imported });

    // Return ends the edit; the focus loss after it does not post again.
    edit(QStringLiteral("Intro"));
    QTest::keySequence(field, QKeySequence::SelectAll);
    QTest::keyClicks(field, QStringLiteral("Go"));
    QTest::keyClick(field, Qt::Key_Return);
    endByFocusLoss();
    EXPECT_EQ(postedNames(), (QStringList { imported, QStringLiteral("Go") }));

    // Escape brings back the name the edit began with and announces nothing.
    edit(QStringLiteral("Before"));
    QTest::keyClicks(field, QStringLiteral("More"));
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(field->text(), QStringLiteral("Before"));
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(posted.count(), 2);
    endByFocusLoss();
    EXPECT_EQ(posted.count(), 2);

    // Deleting the whole name is accepted.
    edit(QStringLiteral("Gone"));
    QTest::keySequence(field, QKeySequence::SelectAll);
    QTest::keyClick(field, Qt::Key_Delete);
    endByFocusLoss();
    EXPECT_EQ(postedNames().last(), QString());
}

TEST_F(NameFieldTest, ChangeWithoutFocusStillStartsFromTheShownName)
{
    field->setText(QStringLiteral("Shown"));
    ASSERT_FALSE(field->isEditing());
    // Typed without the focus ever entering (e.g. text dropped onto the field).
    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_EQ(field->text(), QStringLiteral("Shown"));
    EXPECT_TRUE(field->isEditing());
    EXPECT_EQ(field->modifyNameTemporary(), QStringLiteral("Shown"));
}

// The bank table with its model on a hand-made volume.
class BankTableViewTest : public ::testing::Test {
protected:
    BankTableViewTest()
        : model(state, &center, dialogs, &timers)
    {
        model.observeNotifications();
        volume.addBank(QStringLiteral("BANK0"), QStringLiteral("Zero"), -1, 0);
        volume.addBank(QStringLiteral("BANK1"), QStringLiteral("Intro"), 2.0, 1);
        volume.addBank(QStringLiteral("BANK2"), QStringLiteral("Two"), -1, 2);
        state.setVolumeRoot(volume.root());
        emit center.getModleNotification();

        view.setBankModel(&model);
        view.resize(420, 200);
        view.horizontalHeader()->resizeSection(0, 200);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    QPoint cellCenter(int row, int column = 0) const { return view.visualRect(model.index(row, column)).center(); }
    void click(int row) { QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cellCenter(row, 2)); }
    QPoint belowRows() const { return QPoint(50, view.viewport()->height() - 5); }
    // The open name editor; none once the view has closed it.
    DeviceNameTextField* editor() const
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return view.isEditing() ? view.findChild<DeviceNameTextField*>() : nullptr;
    }

    VolumeFixture volume;
    ConnectionState state;
    NotificationCenter center;
    ScriptedDialogs dialogs;
    ManualTimerFactory timers;
    BankTableModel model;
    BankTableView view;
};

TEST_F(BankTableViewTest, ClickProposesTheClickedRow)
{
    ASSERT_EQ(model.rowCount(), 3);
    QSignalSpy proposed(&view, &BankTableView::selectionProposed);
    click(2);
    EXPECT_EQ(proposed.first().at(0).toInt(), 2);
    EXPECT_EQ(model.tableViewCellSelectNumber(), QStringLiteral("2"));
    EXPECT_EQ(model.selectModel()->FolderMusicName, QStringLiteral("BANK2"));

    // Keyboard moves and clicks below the last row are no click on a row; a row reached with
    // the keys is nonetheless the bank that Import and Export take (the one highlighted), and a
    // click below the rows keeps it.
    proposed.clear();
    QTest::keyClick(&view, Qt::Key_Up);
    EXPECT_EQ(model.tableViewCellSelectNumber(), QStringLiteral("1"));
    EXPECT_EQ(model.selectModel()->FolderMusicName, QStringLiteral("BANK1"));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, belowRows());
    ASSERT_FALSE(proposed.isEmpty());
    for (const auto& args : proposed)
        EXPECT_EQ(args.at(0).toInt(), -1);
    EXPECT_EQ(model.tableViewCellSelectNumber(), QStringLiteral("1"));
    EXPECT_EQ(view.clickedRow(), -1);
}

TEST_F(BankTableViewTest, DoubleClickReportsTheRowOrNone)
{
    QSignalSpy doubleClick(&view, &BankTableView::doubleClick);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, cellCenter(1, 1));
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, belowRows());
    ASSERT_EQ(doubleClick.count(), 2);
    EXPECT_EQ(doubleClick.at(0).at(0).toInt(), 1);
    EXPECT_EQ(doubleClick.at(1).at(0).toInt(), -1);
    EXPECT_EQ(editor(), nullptr); // a double-click plays, it does not rename
}

TEST_F(BankTableViewTest, NameIsWrittenToTheEditedRow)
{
    const QByteArray introBefore = volume.record(QStringLiteral("BANK1"));
    const QByteArray zeroBefore = volume.record(QStringLiteral("BANK0"));
    click(0); // recorded: row 0 (clicked in the Code column)
    ASSERT_TRUE(focusOn(&view));
    QTest::keyClick(&view, Qt::Key_Down); // the keyboard moves on to row 1, the bank taken now
    ASSERT_EQ(model.tableViewCellSelectNumber(), QStringLiteral("1"));
    QTest::keyClick(&view, Qt::Key_F2); // renames the current row, whatever its column
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), QStringLiteral("Intro"));
    EXPECT_EQ(model.editingRow(), 1);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_EQ(focused, editor());

    QTest::keySequence(focused, QKeySequence::SelectAll);
    QTest::keyClicks(focused, QStringLiteral("Go !"));
    QTest::keyClick(focused, Qt::Key_Return);
    ASSERT_TRUE(testsupport::waitUntil([&] { return editor() == nullptr; }, 2000));

    QByteArray expected = introBefore;
    expected.replace(19, 3, QByteArray("Go\0", 3));
    EXPECT_EQ(volume.record(QStringLiteral("BANK1")), expected);
    EXPECT_EQ(volume.record(QStringLiteral("BANK0")), zeroBefore);
    EXPECT_EQ(model.data(model.index(1, 0)).toString(), QStringLiteral("Go"));
    EXPECT_FALSE(model.editingRow().has_value());
}

TEST_F(BankTableViewTest, EditEndedByFocusLossOrEscapeStillLandsInItsRow)
{
    const QByteArray twoBefore = volume.record(QStringLiteral("BANK2"));
    QLineEdit elsewhere;
    elsewhere.show();
    view.setCurrentIndex(model.index(2, 0));
    view.edit(model.index(2, 0));
    ASSERT_NE(editor(), nullptr);
    ASSERT_TRUE(focusOn(editor()));
    QTest::keyClick(editor(), Qt::Key_End);
    QTest::keyClicks(editor(), QStringLiteral("X"));
    // Clicking into another field closes the editor; the name still goes to BANK2.
    elsewhere.activateWindow();
    elsewhere.setFocus();
    ASSERT_TRUE(testsupport::waitUntil([&] { return editor() == nullptr; }, 2000));
    EXPECT_EQ(model.data(model.index(2, 0)).toString(), QStringLiteral("TwoX"));
    EXPECT_EQ(VolumeFixture::nameField(volume.record(QStringLiteral("BANK2"))).left(5), QByteArray("TwoX\0", 5));

    // Escape: back to the shown name, and nothing written.
    view.activateWindow();
    view.edit(model.index(2, 0));
    ASSERT_NE(editor(), nullptr);
    ASSERT_TRUE(focusOn(editor()));
    QTest::keyClick(editor(), Qt::Key_End);
    QTest::keyClicks(editor(), QStringLiteral("YZ"));
    const auto beforeEscape = volume.snapshot();
    QTest::keyClick(editor(), Qt::Key_Escape);
    ASSERT_TRUE(testsupport::waitUntil([&] { return editor() == nullptr; }, 2000));
    EXPECT_EQ(model.data(model.index(2, 0)).toString(), QStringLiteral("TwoX"));
    EXPECT_EQ(VolumeFixture::nameField(volume.record(QStringLiteral("BANK2"))).left(5), QByteArray("TwoX\0", 5));
    EXPECT_EQ(volume.record(QStringLiteral("BANK2")).left(19), twoBefore.left(19));
    EXPECT_EQ(volume.snapshot(), beforeEscape) << "Escape writes nothing";
}

// A rename through the table, down to the record on the volume: Return writes the name into
// BANK5's record (creating one on a bank without any), Escape writes nothing at all.
struct RecordCase {
    const char* name;
    std::optional<QString> stored; // the name an import wrote; none: a bank without a record
    QString typed; // after End
    Qt::Key end; // Return or Escape
    std::optional<QString> written; // the record's name afterwards; none: the volume unchanged
};

class RenameRecord : public BankTableViewTest, public ::testing::WithParamInterface<RecordCase> { };

TEST_P(RenameRecord, ReturnWritesEscapeLeavesTheVolumeAsItWas)
{
    const RecordCase& c = GetParam();
    if (c.stored)
        volume.addBank(QStringLiteral("BANK5"), *c.stored, 1.0, 5);
    else
        volume.addBank(QStringLiteral("BANK5"));
    emit center.getModleNotification();
    ASSERT_EQ(model.rowCount(), 4);
    const QByteArray before = volume.record(QStringLiteral("BANK5"));
    const auto untouched = volume.snapshot();
    view.setCurrentIndex(model.index(3, 0));
    view.edit(model.index(3, 0));
    ASSERT_NE(editor(), nullptr);
    ASSERT_TRUE(focusOn(editor()));
    QTest::keyClick(editor(), Qt::Key_End);
    type(editor(), c.typed);
    QTest::keyClick(editor(), c.end);
    ASSERT_TRUE(testsupport::waitUntil([&] { return editor() == nullptr; }, 2000));

    const QString inf = volume.bank(QStringLiteral("BANK5")) + QStringLiteral("/BANK5.INF");
    if (!c.written) {
        EXPECT_EQ(volume.snapshot(), untouched) << "nothing written, nothing created";
        EXPECT_EQ(QFileInfo::exists(inf), c.stored.has_value());
        EXPECT_EQ(model.data(model.index(3, 0)).toString(), c.stored.value_or(QString()));
        return;
    }
    const QByteArray after = volume.record(QStringLiteral("BANK5"));
    ASSERT_EQ(after.size(), 51);
    const QByteArray name = c.written->toUtf8();
    EXPECT_EQ(VolumeFixture::nameField(after).left(name.size()), name);
    if (name.size() < 32) {
        EXPECT_EQ(after.at(19 + name.size()), '\0');
    }
    if (c.stored) {
        EXPECT_EQ(after.left(19), before.left(19)) << "only the name changes";
    } else {
        EXPECT_EQ(after.left(19), QByteArray(19, '\0')) << "a new record holds the name only";
    }
    EXPECT_EQ(model.data(model.index(3, 0)).toString(), *c.written);
}

const RecordCase kRecordCases[] = {
    { "ImportedNameReturn", QStringLiteral("Verse Groove 96"), QStringLiteral("b"), Qt::Key_Return,
        QStringLiteral("Verse Groove 96b") },
    { "ImportedNameForbiddenTypedReturn", QStringLiteral("Verse Groove 96"), QStringLiteral(" !"), Qt::Key_Return,
        QStringLiteral("Verse Groove 96") },
    { "LongestNameReturn", QStringLiteral("Verse Groove 96 take two final B"), QStringLiteral("x"), Qt::Key_Return,
        QStringLiteral("Verse Groove 96 take two final B") },
    { "ImportedNameEscape", QStringLiteral("Verse Groove 96"), QStringLiteral("XYZ"), Qt::Key_Escape, std::nullopt },
    { "EmptyBankEscape", std::nullopt, QStringLiteral("New"), Qt::Key_Escape, std::nullopt },
    { "EmptyBankReturn", std::nullopt, QStringLiteral("New"), Qt::Key_Return, QStringLiteral("New") },
};

INSTANTIATE_TEST_SUITE_P(Names, RenameRecord, ::testing::ValuesIn(kRecordCases),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// Clicks apart by more than a double-click: the click that selects a row and a slow second one
// on it play or nothing; only a row that was selected before the first click is renamed.
TEST_F(BankTableViewTest, SlowSecondClickRenamesOnlyARowSelectedBeforeTheFirst)
{
    const auto slowClick = [&](int row) {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cellCenter(row, 0));
        QTest::qWait(QApplication::doubleClickInterval() + 150);
    };
    slowClick(0);
    ASSERT_EQ(editor(), nullptr) << "a first click on an unselected row selects it";
    slowClick(1);
    EXPECT_EQ(editor(), nullptr);
    slowClick(1);
    EXPECT_EQ(editor(), nullptr) << "the slow second click of a double-click renames nothing";
    EXPECT_EQ(model.tableViewCellSelectNumber(), QStringLiteral("1"));
    slowClick(1);
    ASSERT_NE(editor(), nullptr) << "row 1 was selected before the click before";
    EXPECT_EQ(model.editingRow(), 1);
    QTest::keyClick(editor(), Qt::Key_Escape);
    ASSERT_TRUE(testsupport::waitUntil([&] { return editor() == nullptr; }, 2000));

    // A row reached with the keys counts as selected before the next click.
    ASSERT_TRUE(focusOn(&view));
    QTest::keyClick(&view, Qt::Key_Down);
    slowClick(2);
    EXPECT_NE(editor(), nullptr);
}

TEST_F(BankTableViewTest, RescanUnderAnOpenEditorWritesNothingAndKeepsTheEdit)
{
    view.edit(model.index(1, 0));
    ASSERT_NE(editor(), nullptr);
    ASSERT_TRUE(focusOn(editor()));
    QTest::keyClicks(editor(), QStringLiteral("Late"));
    const QString typed = editor()->text();
    ASSERT_TRUE(typed.contains(QStringLiteral("Late")));
    const auto before = volume.snapshot();
    emit center.getModleNotification(); // the rows may hold other banks now
    EXPECT_EQ(volume.snapshot(), before);
    // The edit goes on in a new editor on the same bank.
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), typed);
    EXPECT_EQ(model.editingRow(), 1);
}

QImage shot(QWidget* w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A spot of the row with no text on it: the right end of the Code column.
QPoint emptySpot(const BankTableView& view, int row)
{
    const QRect r = view.visualRect(view.model()->index(row, 2));
    return QPoint(r.right() - 3, r.center().y());
}

TEST_F(BankTableViewTest, SelectedRowIsAPlainYellowBand)
{
    // Even under a style sheet with its own selection colour, the band is pure yellow.
    view.setStyleSheet(
        QStringLiteral("QTableView { selection-background-color: #EBE338; alternate-background-color: #22122F; }"));
    view.setAlternatingRowColors(true);
    QApplication::processEvents();
    const QImage unselected = shot(view.viewport());
    click(1);
    QApplication::processEvents();
    const QImage image = shot(view.viewport());
    const QColor yellow(255, 255, 0);

    const QRect nameCell = view.visualRect(model.index(1, 0));
    const QRect codeCell = view.visualRect(model.index(1, 2));
    // Corners and edges of the band: a plain rectangle across the row.
    for (const QPoint p :
        { QPoint(nameCell.left(), nameCell.top()), QPoint(nameCell.left(), nameCell.bottom()),
            QPoint(codeCell.right(), codeCell.top()), QPoint(codeCell.right(), codeCell.bottom()), emptySpot(view, 1) })
        EXPECT_EQ(image.pixelColor(p), yellow) << p.x() << "," << p.y();
    for (int row : { 0, 2 })
        EXPECT_NE(image.pixelColor(emptySpot(view, row)), yellow) << row;
    // The name is drawn in dark on the band.
    bool darkText = false;
    for (int x = nameCell.left(); x < nameCell.right() && !darkText; ++x)
        for (int y = nameCell.top(); y <= nameCell.bottom() && !darkText; ++y)
            darkText = image.pixelColor(x, y).lightness() < 100;
    EXPECT_TRUE(darkText);

    // Highlight off: the selected row looks as it did unselected.
    view.setSelectionHighlightStyle(BankTableView::SelectionHighlightStyle::None);
    QApplication::processEvents();
    const QImage plain = shot(view.viewport());
    for (int row : { 0, 1, 2 })
        EXPECT_EQ(plain.pixelColor(emptySpot(view, row)), unselected.pixelColor(emptySpot(view, row))) << row;
    EXPECT_TRUE(view.selectionModel()->isRowSelected(1, QModelIndex()));
}

} // namespace
