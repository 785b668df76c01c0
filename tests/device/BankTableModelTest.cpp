/*
 * Exercises the bank table model against a prepared volume, scripted dialogs and a clock that the
 * tests move by hand. A test fills the volume, puts its root into the shared ConnectionState and
 * requests a scan, either through a NotificationCenter signal or by calling the model's slot
 * directly. A scan that cannot list the volume starts a series of retries, which make progress
 * when the test advances the timers. The rename tests start from a listed volume and compare the
 * record bytes on disk with the name the table shows.
 */
#include "device/BankTableModel.h"

#include "../device/VolumeFixture.h"
#include "device/ConnectionState.h"
#include "platform/NotificationCenter.h"
#include "platform/ScriptedDialogs.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Compared in full with the alert's informative text, so a changed wording in the model has to be
// changed here too.
const QString kScanFailure
    = QStringLiteral("Failed to get the audio file info from your device. Please connect your device.");

// Captures the debug lines of one logging category while an instance is alive. It has to be
// created before the call whose output is checked, and two instances should not overlap, because
// they would share the same lines.
class DeviceLog {
public:
    DeviceLog()
    {
        // The list is static and outlives an instance, so lines from an earlier test would
        // otherwise satisfy contains().
        s_lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("brumo.device.debug=true"));
        // The previous handler is kept so that the destructor can put it back; without that, later
        // tests would keep logging into this class.
        m_previous = qInstallMessageHandler(&DeviceLog::handler);
    }
    ~DeviceLog()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    static bool contains(const QString& text)
    {
        return std::any_of(s_lines.begin(), s_lines.end(), [&](const QString& l) { return l.contains(text); });
    }

private:
    // Qt takes a plain function pointer as message handler, which is why this function and the
    // list it fills are static.
    static void handler(QtMsgType, const QMessageLogContext& ctx, const QString& msg)
    {
        // The category may be null, and strcmp must not be given a null pointer. Messages of other
        // categories are dropped, not passed on to the previous handler.
        if (ctx.category && std::strcmp(ctx.category, "brumo.device") == 0)
            s_lines.append(msg);
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

class BankTableModelTest : public ::testing::Test {
protected:
    // The model receives the state, center, dialogs and timers declared above it. Members are
    // built in declaration order and destroyed in reverse, so keeping the model last means that
    // these exist for its whole life.
    BankTableModelTest()
        : model(state, &center, dialogs, &timers)
    {
        // Constructing a model does not connect it to the center; without this call the signals
        // emitted by the tests would not reach it.
        model.observeNotifications();
    }
    QString cell(int row, int column) const { return model.data(model.index(row, column)).toString(); }

    VolumeFixture volume;
    ConnectionState state;
    NotificationCenter center;
    ScriptedDialogs dialogs;
    ManualTimerFactory timers;
    BankTableModel model;
};

// The banks are added as 5, 7, 0, 9 and expected as 0, 5, 7, 9, so the order comes from the model
// and not from the order of creation.
TEST_F(BankTableModelTest, ColumnsShowNameDurationAndCode)
{
    volume.addBank(QStringLiteral("BANK5"), QStringLiteral("Intro"), 83.4, 5);
    volume.addBank(QStringLiteral("BANK7"), QStringLiteral("Long"), 3725.9, 7);
    volume.addBank(QStringLiteral("BANK0"));
    volume.addBank(QStringLiteral("BANK9"));
    // Builds a 51-byte record: 19 zero bytes, two name bytes and 30 more zero bytes. The name
    // starts at offset 19, and 0xff cannot occur in UTF-8, so the row must stay in the list with
    // an empty name.
    volume.writeRecord(
        QStringLiteral("BANK9"), QByteArray(19, '\0') + QByteArray("\xff\xfe", 2) + QByteArray(30, '\0'));
    state.setVolumeRoot(volume.root());

    emit center.getModleNotification();

    ASSERT_EQ(model.rowCount(), 4);
    ASSERT_EQ(model.columnCount(), 3);
    // Durations lose their fraction and minutes do not roll over into hours: 83.4 s is 1 min 23 s,
    // and 3725.9 s is 62 * 60 + 5, shown as 62:05.
    const QStringList expected[] = {
        { QString(), QStringLiteral("00:00"), QStringLiteral("BANK0") },
        { QStringLiteral("Intro"), QStringLiteral("01:23"), QStringLiteral("BANK5") },
        { QStringLiteral("Long"), QStringLiteral("62:05"), QStringLiteral("BANK7") },
        { QString(), QStringLiteral("00:00"), QStringLiteral("BANK9") }, // name bytes not UTF-8
    };
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(cell(row, column), expected[row][column]) << row << "," << column;

    const QStringList identifiers { QStringLiteral("Name"), QStringLiteral("Duration"), QStringLiteral("Code") };
    for (int column = 0; column < 3; ++column) {
        EXPECT_EQ(model.headerData(column, Qt::Horizontal).toString(), identifiers[column]);
        // The identifier role must return the same text as the default display role.
        EXPECT_EQ(
            model.headerData(column, Qt::Horizontal, BankTableModel::IdentifierRole).toString(), identifiers[column]);
    }
    EXPECT_TRUE(model.flags(model.index(0, BankTableModel::NameColumn)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.index(0, BankTableModel::DurationColumn)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.index(0, BankTableModel::CodeColumn)) & Qt::ItemIsEditable);
}

// The input is text, not a number. Fractions are cut off and not rounded, so 59.999999 stays at
// 00:59; minutes grow past two digits, so 6000 gives 100:00; empty or non-numeric text gives
// 00:00.
TEST(BankTableModelStatic, MinutesAndSeconds)
{
    struct Case {
        const char* seconds;
        const char* text;
    };
    const Case cases[] = {
        { "0", "00:00" },
        { "59.999999", "00:59" },
        { "75", "01:15" },
        { "75.912345", "01:15" },
        { "83.400000", "01:23" },
        { "3600", "60:00" },
        { "3725.900000", "62:05" },
        { "6000", "100:00" },
        { "", "00:00" },
        { "not a number", "00:00" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(BankTableModel::getMMSSFromSS(QString::fromLatin1(c.seconds)), QLatin1String(c.text)) << c.seconds;
}

// The first scan fails at 0 s and the retries follow every 2 s. The count includes that first
// failure, so it is 3 after the retries at 2 s and 4 s, and the retry at 6 s finds the volume.
TEST_F(BankTableModelTest, VolumeListableAfterFiveSeconds)
{
    for (int i = 0; i <= 10; ++i)
        volume.addBank(QStringLiteral("BANK%1").arg(i));
    // Not mounted yet: no root.
    emit center.getModleNotification();
    EXPECT_EQ(model.scanRetryCount(), 1);
    EXPECT_EQ(timers.pending(), 1);

    timers.advance(5000); // retries at 2 s and 4 s fail too
    EXPECT_EQ(model.scanRetryCount(), 3);
    EXPECT_EQ(model.rowCount(), 0);

    state.setVolumeRoot(volume.root()); // mounted at 5 s
    timers.advance(1000); // the third retry lists it
    EXPECT_EQ(model.rowCount(), 11);
    // Success ends the series completely: the count returns to zero, the timer is released and no
    // alert is shown.
    EXPECT_EQ(model.scanRetryCount(), 0);
    EXPECT_EQ(model.timerForStop(), nullptr);
    EXPECT_EQ(timers.pending(), 0);
    EXPECT_TRUE(dialogs.alerts.isEmpty());
    // BANK10 must follow BANK9. A plain text sort would put it directly after BANK1, which the
    // eleven banks are there to reveal.
    for (int i = 0; i <= 10; ++i)
        EXPECT_EQ(cell(i, BankTableModel::CodeColumn), QStringLiteral("BANK%1").arg(i));
}

// Failures at 0, 2, 4, 6, 8 and 10 s make a count of 6 just before the limit. The attempt at 12 s
// gives up: it shows the alert, resets the count and leaves no timer behind.
TEST_F(BankTableModelTest, NeverListableShowsOneMessageAfterTwelveSeconds)
{
    emit center.getModleNotification();
    timers.advance(11999);
    EXPECT_TRUE(dialogs.alerts.isEmpty());
    EXPECT_EQ(model.scanRetryCount(), 6);

    timers.advance(1);
    ASSERT_EQ(dialogs.alerts.size(), 1);
    const Dialogs::Alert& alert = dialogs.alerts.first();
    EXPECT_EQ(alert.messageText, QString());
    EXPECT_EQ(alert.informativeText, kScanFailure);
    EXPECT_EQ(alert.buttons, QStringList { QStringLiteral("OK") });
    EXPECT_EQ(alert.style, Dialogs::Style::Warning);
    EXPECT_EQ(model.scanRetryCount(), 0);
    EXPECT_EQ(timers.pending(), 0);

    // A further minute must not bring a second alert, which a timer still running after the limit
    // would cause.
    timers.advance(60000);
    EXPECT_EQ(dialogs.alerts.size(), 1);

    // A later scan starts a new series.
    emit center.getModleNotification();
    EXPECT_EQ(model.scanRetryCount(), 1);
    EXPECT_EQ(timers.pending(), 1);
}

// The scans at 0, 2 and 4 s have failed when CloseTime arrives, hence the count of 3. Stopping
// differs from running out of retries in that no alert appears.
TEST_F(BankTableModelTest, CloseTimeStopsTheRetriesSilently)
{
    emit center.getModleNotification();
    timers.advance(4000);
    EXPECT_EQ(model.scanRetryCount(), 3);
    emit center.CloseTime();
    EXPECT_EQ(model.scanRetryCount(), 0);
    EXPECT_EQ(model.timerForStop(), nullptr);
    EXPECT_EQ(timers.pending(), 0);
    timers.advance(60000);
    EXPECT_TRUE(dialogs.alerts.isEmpty());

    // Without a timer CloseTime changes nothing.
    emit center.CloseTime();
    EXPECT_EQ(model.scanRetryCount(), 0);
}

// The second request at 1 s scans at once and raises the count to 2, but one timer stays pending.
// With two timers, CloseTime could stop one and leave the other to raise an alert later.
TEST_F(BankTableModelTest, ScanRequestedDuringRetriesKeepsOneSeries)
{
    emit center.getModleNotification();
    timers.advance(1000);
    emit center.getModleNotification(); // e.g. the manifest check finishing again
    EXPECT_EQ(timers.pending(), 1);
    EXPECT_EQ(model.scanRetryCount(), 2);
    // A disk goes away: nothing may fire afterwards.
    emit center.CloseTime();
    timers.advance(60000);
    EXPECT_TRUE(dialogs.alerts.isEmpty());
    EXPECT_EQ(timers.pending(), 0);
}

TEST_F(BankTableModelTest, NotificationsReachAModelOnlyWhenItObservesThem)
{
    // A device view that forwards the notifications itself must not see each one twice.
    BankTableModel forwarded(state, &center, dialogs, &timers);
    // Both models share the center and the timer factory, so the single pending timer also shows
    // that the second model did not start a series of its own.
    emit center.getModleNotification();
    EXPECT_EQ(model.scanRetryCount(), 1);
    EXPECT_EQ(forwarded.scanRetryCount(), 0);
    EXPECT_EQ(timers.pending(), 1);
}

TEST_F(BankTableModelTest, FailedScanLeavesTheListAsItWas)
{
    volume.addBank(QStringLiteral("BANK1"), QStringLiteral("One"));
    state.setVolumeRoot(volume.root());
    model.getModleNotification();
    ASSERT_EQ(model.rowCount(), 1);
    // A root that is set but does not exist fails like a missing one, and takes the full 12 s
    // before the alert appears.
    state.setVolumeRoot(volume.root() + QStringLiteral("/gone"));
    model.getModleNotification();
    timers.advance(12000);
    EXPECT_EQ(dialogs.alerts.size(), 1);
    // Rows are replaced by a successful scan, not cleared when one begins, so the user still sees
    // the last good list.
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(cell(0, BankTableModel::NameColumn), QStringLiteral("One"));
}

// The selection is recorded twice, as a row number in text form and as the bank itself. Both are
// unset until a row is clicked, survive a rescan, and are cleared together when the list is
// emptied.
TEST_F(BankTableModelTest, SelectionFollowsClicksOnRows)
{
    for (int i = 0; i <= 4; ++i)
        volume.addBank(QStringLiteral("BANK%1").arg(i), QStringLiteral("T%1").arg(i));
    state.setVolumeRoot(volume.root());
    model.getModleNotification();
    EXPECT_FALSE(model.tableViewCellSelectNumber().has_value());

    model.proposeSelection(3);
    EXPECT_EQ(model.tableViewCellSelectNumber(), QStringLiteral("3"));
    ASSERT_TRUE(model.selectModel().has_value());
    EXPECT_EQ(model.selectModel()->FolderMusicName, QStringLiteral("BANK3"));
    EXPECT_EQ(model.selectModel()->MusicStr, volume.bank(QStringLiteral("BANK3")));

    // No clicked row (a click below the last row, a keyboard change) or a row that does not
    // exist: nothing is looked up, the recorded bank stays.
    for (int row : { -1, 5, 99 }) {
        model.proposeSelection(row);
        EXPECT_EQ(model.tableViewCellSelectNumber(), QStringLiteral("3")) << row;
        EXPECT_EQ(model.selectModel()->FolderMusicName, QStringLiteral("BANK3")) << row;
    }

    // A rescan (after an import) keeps the row number.
    model.getModleNotification();
    EXPECT_EQ(model.tableViewCellSelectNumber(), QStringLiteral("3"));
    EXPECT_EQ(model.selectedRow(), 3);

    // The selected bank is a copy: renaming the bank does not touch it.
    model.setEditingRow(3);
    model.getTableViewCellName(QStringLiteral("Renamed"));
    EXPECT_EQ(model.selectModel()->infor.name(), QStringLiteral("T3"));

    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // Emptying the list must be announced as one model reset, and the selection has to go with it
    // because its row no longer exists.
    emit center.removeBarProgressIndicator();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.tableViewCellSelectNumber().has_value());
    EXPECT_FALSE(model.selectModel().has_value());
    EXPECT_FALSE(model.selectedRow().has_value());
}

// Adds three listed banks to the base fixture. SetUp runs after the constructor, so the model is
// already connected when the scan is requested.
class RenameTest : public BankTableModelTest {
protected:
    void SetUp() override
    {
        volume.addBank(QStringLiteral("BANK0"), QStringLiteral("Zero"), -1, 0);
        volume.addBank(QStringLiteral("BANK1"), QStringLiteral("Intro"), -1, 1);
        // 60 bytes: a rename writes back exactly 51.
        volume.addBank(QStringLiteral("BANK2"));
        // The import record takes 51 bytes and the nine extra ones make 60, so a test can tell
        // whether a rename cuts the surplus.
        volume.writeRecord(QStringLiteral("BANK2"),
            TrackRecord::forImport(2, 1234, QStringLiteral("Twenty five bytes of name")).toBytes()
                + QByteArray(9, 'x'));
        state.setVolumeRoot(volume.root());
        model.getModleNotification();
        ASSERT_EQ(model.rowCount(), 3);
    }
};

TEST_F(RenameTest, NameGoesToTheEditedRowNotTheSelectedOne)
{
    const QByteArray zeroBefore = volume.record(QStringLiteral("BANK0"));
    const QByteArray introBefore = volume.record(QStringLiteral("BANK1"));
    model.proposeSelection(0);
    // Row 0 and row 1 are kept apart on purpose: had the rename used the selection, BANK0 would
    // change and the comparison with zeroBefore would fail.
    model.setEditingRow(1); // the user edits row 1 while row 0 is the recorded selection
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    DeviceLog log;

    emit center.getTableViewCellName(QStringLiteral("Go"));

    const QByteArray after = volume.record(QStringLiteral("BANK1"));
    ASSERT_EQ(after.size(), 51);
    QByteArray expected = introBefore;
    // The new name and its NUL overwrite three bytes from offset 19, and the tail of the old name
    // stays: "Intro" becomes "Go", NUL, "ro". The length 3 is given explicitly because a
    // QByteArray built from a C string alone would stop before the NUL.
    expected.replace(19, 3, QByteArray("Go\0", 3));
    EXPECT_EQ(after, expected);
    EXPECT_EQ(volume.record(QStringLiteral("BANK0")), zeroBefore);
    EXPECT_EQ(cell(1, BankTableModel::NameColumn), QStringLiteral("Go"));
    EXPECT_EQ(changed.count(), 1);
    // The search text has to match the logged line letter for letter, including its spelling.
    EXPECT_TRUE(DeviceLog::contains(QStringLiteral("create file sucess")));
}

TEST_F(RenameTest, RecordIsRewrittenWithExactly51Bytes)
{
    const QByteArray before = volume.record(QStringLiteral("BANK2"));
    ASSERT_EQ(before.size(), 60);
    model.setEditingRow(2);
    // An edit that ends without a change still rewrites the record, with the same bytes.
    model.getTableViewCellName(QStringLiteral("Twenty five bytes of name"));
    EXPECT_EQ(volume.record(QStringLiteral("BANK2")), before.left(51));

    // Deleting the whole name: a NUL as first name byte, the rest as it was.
    model.getTableViewCellName(QString());
    const QByteArray cleared = volume.record(QStringLiteral("BANK2"));
    EXPECT_EQ(cleared.at(19), '\0');
    // Offset 20 to the end of a 51-byte record is 31 bytes, so this comparison also confirms the
    // length after the second rename.
    EXPECT_EQ(cleared.mid(20), before.mid(20, 31));
    EXPECT_EQ(cleared.left(19), before.left(19));
    EXPECT_EQ(cell(2, BankTableModel::NameColumn), QString());
}

// Each step removes the edited row in another way: no edit opened, a row out of range, a rescan,
// and an emptied list. The selection on row 1 must not serve as a substitute, and the snapshot
// comparison covers the whole volume.
TEST_F(RenameTest, NothingIsWrittenWithoutAnEditedRow)
{
    model.proposeSelection(1);
    const auto before = volume.snapshot();

    emit center.getTableViewCellName(QStringLiteral("Nowhere")); // no edit open
    model.setEditingRow(7); // not a row
    emit center.getTableViewCellName(QStringLiteral("Nowhere"));
    model.setEditingRow(1);
    // The rescan ends the edit even though row 1 still exists, since after a replaced list the
    // same number could mean another bank.
    model.getModleNotification(); // the list was replaced under the editor
    emit center.getTableViewCellName(QStringLiteral("Nowhere"));
    model.setEditingRow(1);
    emit center.removeBarProgressIndicator();
    emit center.getTableViewCellName(QStringLiteral("Nowhere"));

    EXPECT_EQ(volume.snapshot(), before);
}

TEST_F(RenameTest, FailedWriteKeepsTheShownName)
{
    model.setEditingRow(1);
    // Removing the folder makes the write fail while the row is still listed.
    QDir(volume.bank(QStringLiteral("BANK1"))).removeRecursively(); // pedal pulled out
    QSignalSpy renamed(&model, &BankTableModel::trackRenamed);
    DeviceLog log;
    model.getTableViewCellName(QStringLiteral("Lost"));
    EXPECT_TRUE(DeviceLog::contains(QStringLiteral("create file failed")));
    ASSERT_EQ(renamed.count(), 1);
    // The second signal argument tells whether the write succeeded, so the signal is also emitted
    // on failure.
    EXPECT_EQ(renamed.at(0).at(1).toBool(), false);
    EXPECT_EQ(cell(1, BankTableModel::NameColumn), QStringLiteral("Intro"));
    // A failed rename must not create the bank folder again.
    EXPECT_FALSE(QFileInfo::exists(volume.bank(QStringLiteral("BANK1"))));
}

} // namespace
