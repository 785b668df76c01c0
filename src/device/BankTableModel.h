#pragma once

#include "BrumoModel.h"
#include "platform/Timer.h"

#include <QAbstractTableModel>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class ConnectionState;
class Dialogs;
class NotificationCenter;

// The device view's bank list: the banks of the connected pedal in table order, the row the
// user picked, the scan with its retry timer, and renaming. It is the model of the bank table
// (columns "Name", "Duration", "Code").
class BankTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn = 0, DurationColumn = 1, CodeColumn = 2, ColumnCount = 3 };
    // The identifier of a column ("Name", "Duration", "Code"); also its header text.
    static QString columnIdentifier(int column);
    // Header data role carrying the identifier (the display role carries it too).
    static constexpr int IdentifierRole = Qt::UserRole + 1;

    static constexpr int kRetryIntervalMs = 2000;
    static constexpr int kMaxRetries = 6;

    // The centre is where the Name column's editor announces its names (see BankTableView);
    // the model connects to nothing by itself: the device view forwards the notifications,
    // or calls observeNotifications() to have them delivered here directly.
    BankTableModel(ConnectionState& state, NotificationCenter* center, Dialogs& dialogs,
        TimerFactory* timers = TimerFactory::system(), QObject* parent = nullptr);
    ~BankTableModel() override;

    NotificationCenter* notificationCenter() const { return m_center; }
    // Direct connections of "getModleNotification", "CloseTime", "removeBarProgressIndicator"
    // and "getTableViewCellName" to the handlers below. Only for an owner that does not
    // forward them itself: each notification must reach the model once.
    void observeNotifications();

    // Scan of the connected volume. When the volume cannot be listed yet it retries every
    // 2 s, 6 times, then shows "Failed to get the audio file info from your device. Please
    // connect your device." and leaves the list as it was.
    void getModleNotification();
    // Stops a pending retry (a disk went away).
    void CloseTime();
    // "removeBarProgressIndicator": no selected row, no banks.
    void removeAll();

    // Minutes and seconds from a text holding seconds: its leading integer, "%.2ld:%.2ld";
    // minutes are not limited to two digits (6000 gives 100:00).
    static QString getMMSSFromSS(const QString& seconds);
    // What the Name and Duration columns show for a bank: the decoded name (empty when the
    // bytes are not UTF-8) and the loop's whole seconds as MM:SS (00:00 without a loop).
    static QString nameText(const BrumoModel& bank);
    static QString durationText(const BrumoModel& bank);

    // The table proposes a selection after a click; clickedRow is the row under the click,
    // -1 when the click hit no row or the change did not come from a click. A row is recorded
    // with a copy of its bank; -1 (or a row that does not exist) keeps what was recorded.
    void proposeSelection(int clickedRow);
    const std::optional<QString>& tableViewCellSelectNumber() const { return m_selectNumber; }
    const std::optional<BrumoModel>& selectModel() const { return m_selectModel; }
    // The recorded row as a number, when it is still a row of the list.
    std::optional<int> selectedRow() const;

    const std::vector<BrumoModel>& modelNumberArray() const { return m_banks; }
    // The row holding a bank code ("BANK3"), if listed.
    std::optional<int> rowOfCode(const QString& code) const;

    // The Name cell being edited. The editor announces the new name by notification only;
    // this is how the name reaches the bank it was typed into, whatever row is selected.
    void setEditingRow(int row);
    void clearEditingRow();
    std::optional<int> editingRow() const { return m_editingRow; }

    // End of a name edit: the name goes into the record of the edited row's bank and the
    // record file is rewritten. Without an edited row that is still in the list, nothing is
    // written.
    void getTableViewCellName(const QString& name);

    const std::shared_ptr<OneShotTimer>& timerForStop() const { return m_timerForStop; }
    int scanRetryCount() const { return m_scanRetryCount; }

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // A scan replaced the list (after the model reset).
    void banksReloaded();
    // A name was written to the record of this row (or the write failed).
    void trackRenamed(int row, bool written);

private:
    void replaceBanks(std::vector<BrumoModel> banks);

    ConnectionState& m_state;
    NotificationCenter* m_center;
    Dialogs& m_dialogs;
    TimerFactory* m_timers;
    std::vector<BrumoModel> m_banks;
    std::optional<QString> m_selectNumber;
    std::optional<BrumoModel> m_selectModel;
    std::optional<int> m_editingRow;
    std::shared_ptr<OneShotTimer> m_timerForStop;
    int m_scanRetryCount = 0;
};
