#include "BankTableModel.h"

#include "BankScan.h"
#include "ConnectionState.h"
#include "audio/MusicTools.h"
#include "platform/Dialogs.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/XYAlert.h"

BankTableModel::BankTableModel(
    ConnectionState& state, NotificationCenter* center, Dialogs& dialogs, TimerFactory* timers, QObject* parent)
    : QAbstractTableModel(parent)
    , m_state(state)
    , m_center(center)
    , m_dialogs(dialogs)
    , m_timers(timers ? timers : TimerFactory::system())
{
}

void BankTableModel::observeNotifications()
{
    if (!m_center)
        return;
    connect(m_center, &NotificationCenter::getModleNotification, this, &BankTableModel::getModleNotification,
        Qt::DirectConnection);
    connect(m_center, &NotificationCenter::CloseTime, this, &BankTableModel::CloseTime, Qt::DirectConnection);
    connect(m_center, &NotificationCenter::removeBarProgressIndicator, this, &BankTableModel::removeAll,
        Qt::DirectConnection);
    connect(m_center, &NotificationCenter::getTableViewCellName, this, &BankTableModel::getTableViewCellName,
        Qt::DirectConnection);
}

BankTableModel::~BankTableModel()
{
    // The retry calls back into this object.
    if (m_timerForStop)
        m_timerForStop->cancel();
}

QString BankTableModel::columnIdentifier(int column)
{
    switch (column) {
    case NameColumn:
        return QStringLiteral("Name");
    case DurationColumn:
        return QStringLiteral("Duration");
    case CodeColumn:
        return QStringLiteral("Code");
    default:
        return QString();
    }
}

void BankTableModel::getModleNotification()
{
    // The window scans on its own thread: a bank another writer holds is read at once rather
    // than keeping the window waiting.
    auto banks = BankScan::scanVolume(m_state.volumeRoot(), 0);
    if (!banks) {
        if (m_scanRetryCount < kMaxRetries) {
            // One retry series at a time: a scan requested while a retry is pending takes
            // its place instead of starting a second timer that CloseTime could not stop.
            if (m_timerForStop)
                m_timerForStop->cancel();
            m_timerForStop = m_timers->schedule(kRetryIntervalMs, [this] { getModleNotification(); });
            ++m_scanRetryCount;
            qCDebug(lcDevice) << "volume not listable yet, retry" << m_scanRetryCount;
            return;
        }
        m_scanRetryCount = 0;
        XYAlert(m_dialogs).setNameTitle(QString(),
            QStringLiteral("Failed to get the audio file info from your device. Please connect your device."));
        return;
    }
    CloseTime();
    replaceBanks(std::move(*banks));
}

void BankTableModel::CloseTime()
{
    if (!m_timerForStop)
        return;
    m_scanRetryCount = 0;
    m_timerForStop->cancel();
    m_timerForStop.reset();
}

void BankTableModel::replaceBanks(std::vector<BrumoModel> banks)
{
    beginResetModel();
    m_banks = std::move(banks);
    // Rows may now hold other banks: an edit still open would land on the wrong one.
    m_editingRow.reset();
    endResetModel();
    emit banksReloaded();
}

void BankTableModel::removeAll()
{
    m_selectNumber.reset();
    m_selectModel.reset();
    replaceBanks({});
}

QString BankTableModel::getMMSSFromSS(const QString& seconds)
{
    const qint64 total = MusicTools::integerValue(seconds);
    const qint64 minutes = total / 60;
    const qint64 rest = total - minutes * 60;
    return QString::asprintf("%.2lld:%.2lld", static_cast<long long>(minutes), static_cast<long long>(rest));
}

QString BankTableModel::nameText(const BrumoModel& bank)
{
    // A name that is not valid UTF-8 has no text; the cell shows nothing rather than a guess
    // at the bytes.
    return bank.infor.name().value_or(QString());
}

QString BankTableModel::durationText(const BrumoModel& bank)
{
    QString time = bank.timeText();
    time.remove(QLatin1Char(','));
    return getMMSSFromSS(time);
}

void BankTableModel::proposeSelection(int clickedRow)
{
    if (clickedRow < 0 || clickedRow >= rowCount())
        return;
    m_selectNumber = QString::number(clickedRow);
    m_selectModel = m_banks[static_cast<size_t>(clickedRow)].mutableCopy();
}

std::optional<int> BankTableModel::selectedRow() const
{
    if (!m_selectNumber)
        return std::nullopt;
    bool ok = false;
    const int row = m_selectNumber->toInt(&ok);
    if (!ok || row < 0 || row >= rowCount())
        return std::nullopt;
    return row;
}

std::optional<int> BankTableModel::rowOfCode(const QString& code) const
{
    for (size_t i = 0; i < m_banks.size(); ++i)
        if (m_banks[i].FolderMusicName == code)
            return static_cast<int>(i);
    return std::nullopt;
}

void BankTableModel::setEditingRow(int row)
{
    if (row >= 0 && row < rowCount())
        m_editingRow = row;
    else
        m_editingRow.reset();
}

void BankTableModel::clearEditingRow()
{
    m_editingRow.reset();
}

void BankTableModel::getTableViewCellName(const QString& name)
{
    if (!m_editingRow || *m_editingRow < 0 || *m_editingRow >= rowCount()) {
        qCDebug(lcDevice) << "name edit ended without an edited bank; nothing written";
        return;
    }
    const int row = *m_editingRow;
    const bool written = m_banks[static_cast<size_t>(row)].writeName(name);
    // On success the cell shows the new name from the record; on failure the old one again.
    const QModelIndex cell = index(row, NameColumn);
    emit dataChanged(cell, cell);
    emit trackRenamed(row, written);
}

int BankTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_banks.size());
}

int BankTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant BankTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount)
        return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    const BrumoModel& bank = m_banks[static_cast<size_t>(index.row())];
    switch (index.column()) {
    case NameColumn:
        return nameText(bank);
    case DurationColumn:
        return durationText(bank);
    case CodeColumn:
        return bank.FolderMusicName;
    default:
        return {};
    }
}

QVariant BankTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole || role == IdentifierRole)
        return columnIdentifier(section);
    return {};
}

Qt::ItemFlags BankTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // A bank the scan could not settle is there, but not to be picked or renamed until a
    // later scan has finished it.
    if (index.row() >= 0 && static_cast<size_t>(index.row()) < m_banks.size()
        && m_banks[static_cast<size_t>(index.row())].unfinished)
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == NameColumn)
        f |= Qt::ItemIsEditable;
    return f;
}
