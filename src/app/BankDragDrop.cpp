/*
 * Lets a bank's row be dragged onto another row to swap the two, or out of the window as a .WAV
 * file, and lets local files be dropped on a row. startDrag packs the row into mime data that
 * exports its loop on demand. For what comes in, accepts judges the data and the row, and drop
 * then reads the data and leaves the work to the event loop. No drag starts and no drop is
 * accepted while the pedal work is held.
 */
#include "BankDragDrop.h"

#include "LibraryFlows.h"
#include "PedalWork.h"
#include "device/BankTableModel.h"
#include "platform/Logging.h"
#include "transfer/TrackTransfer.h"
#include "transfer/TransferCore.h"
#include "ui/BankTableView.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

const QString BankDragDrop::kBankFormat = QStringLiteral("application/x-brumo-bank");

namespace {

const QString kUriList = QStringLiteral("text/uri-list");

// A row's drag data: the bank's code now, its loop as a file only when a target asks.
class BankMimeData : public QMimeData {
public:
    BankMimeData(BrumoModel bank, QString folder)
        : m_bank(std::move(bank))
        , m_folder(std::move(folder))
    {
        // The process id goes in front of the code, as in "4711 BANK3", so that a row from another
        // running copy can be told from our own.
        setData(BankDragDrop::kBankFormat,
            QStringLiteral("%1 %2").arg(QCoreApplication::applicationPid()).arg(m_bank.FolderMusicName).toUtf8());
    }

    // Promises the file list without having it: a bank with a loop offers a URL here, and the copy
    // is made only when retrieveData is asked for it.
    QStringList formats() const override
    {
        QStringList out = QMimeData::formats();
        if (m_bank.musicDicInfor && !out.contains(kUriList))
            out.append(kUriList);
        return out;
    }

    bool hasFormat(const QString& type) const override { return formats().contains(type); }

protected:
    // A request for bytes or text gets the encoded URL as one line ended by CR LF, the form of
    // text/uri-list; other requests get a list of URLs. A failed export yields no data.
    QVariant retrieveData(const QString& type, QMetaType as) const override
    {
        if (type != kUriList || !m_bank.musicDicInfor)
            return QMimeData::retrieveData(type, as);
        const QUrl url = exported();
        if (url.isEmpty())
            return {};
        if (as.id() == QMetaType::QByteArray || as.id() == QMetaType::QString)
            return QVariant(url.toEncoded() + "\r\n");
        return QVariant(QList<QVariant> { url });
    }

private:
    // The loop copied to the drag's folder, once, however often the target asks.
    QUrl exported() const
    {
        if (!m_exported) {
            // Marked as tried before the export starts, so a failure leaves an empty URL that is
            // handed out again instead of a second attempt.
            m_exported = QUrl();
            const QString target = QDir(m_folder).filePath(BankDragDrop::exportName(m_bank));
            const TransferCore::Result r = TransferCore::exportLoop(m_bank, target);
            if (r.ok())
                m_exported = QUrl::fromLocalFile(target);
            else
                qCWarning(lcUi).noquote() << "a dragged loop could not be exported:" << r.cause;
        }
        return *m_exported;
    }

    BrumoModel m_bank;
    QString m_folder;
    // Unset means not tried yet, an empty URL means the export failed. Mutable because Qt asks for
    // the data through a const method.
    mutable std::optional<QUrl> m_exported;
};

} // namespace

BankDragDrop::BankDragDrop(
    BankTableModel& banks, BankTableView& table, LibraryFlows& flows, const PedalWork& work, QObject* parent)
    : QObject(parent)
    , m_banks(banks)
    , m_table(table)
    , m_flows(flows)
    , m_work(work)
{
    table.setRowDragEnabled(true);
    connect(&table, &BankTableView::rowDragRequested, this, &BankDragDrop::startDrag);
    table.setDropHandler({
        [this](const QMimeData* data, int row, Qt::DropActions possible) { return accepts(data, row, possible); },
        [this](const QMimeData* data, int row, Qt::DropAction action, Qt::KeyboardModifiers modifiers) {
            drop(data, row, action, modifiers);
        },
    });
}

BankDragDrop::~BankDragDrop() = default;

// Cleans the name in steps: a bank named "../Riff" becomes ".._Riff", then loses its leading dots
// and ends as "_Riff.WAV". A name with nothing left, such as "..", falls back to the bank's code,
// and without a code to LOOPER.
QString BankDragDrop::exportName(const BrumoModel& bank)
{
    QString name = bank.infor.name().value_or(QString());
    // A name is the pedal's, not ours: nothing in it may reach outside the folder or hide the file.
    for (QChar& c : name)
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20)
            c = u'_';
    name = name.trimmed();
    while (name.startsWith(u'.'))
        name.remove(0, 1);
    if (name.isEmpty())
        name = bank.FolderMusicName.isEmpty() ? QStringLiteral("LOOPER") : bank.FolderMusicName;
    return name + QStringLiteral(".WAV");
}

QMimeData* BankDragDrop::dataForRow(const BrumoModel& bank, const QString& folder)
{
    return new BankMimeData(bank, folder);
}

// Gives a row only for data from this very process. The row is looked up from the code at the time
// of asking, so it follows the table as it is now, not as it was when the drag began.
std::optional<int> BankDragDrop::draggedBankRow(const QMimeData* data) const
{
    if (!data->hasFormat(kBankFormat))
        return std::nullopt;
    const QStringList parts = QString::fromUtf8(data->data(kBankFormat)).split(u' ');
    if (parts.size() != 2 || parts.first() != QString::number(QCoreApplication::applicationPid()))
        return std::nullopt;
    return m_banks.rowOfCode(parts.last());
}

Qt::DropAction BankDragDrop::accepts(const QMimeData* data, int row, Qt::DropActions possible) const
{
    if (row < 0 || !data || m_work.isHeld())
        return Qt::IgnoreAction;
    // Our own row first: it carries a URL as well, which must not turn a swap into an import.
    if (data->hasFormat(kBankFormat)) {
        const std::optional<int> from = draggedBankRow(data);
        if (!from || *from == row)
            return Qt::IgnoreAction;
        // A swap is reported as a move where the source allows it, and as a copy otherwise.
        return possible & Qt::MoveAction ? Qt::MoveAction : Qt::CopyAction;
    }
    if (!data->hasUrls())
        return Qt::IgnoreAction;
    // One local file among the URLs is enough to accept; drop leaves out the others.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            return Qt::CopyAction;
    return Qt::IgnoreAction;
}

// Checks neither the row nor a null pointer again, so it relies on accepts having agreed to the
// same data and row.
void BankDragDrop::drop(const QMimeData* data, int row, Qt::DropAction, Qt::KeyboardModifiers modifiers)
{
    // The data goes with the drop, and the source waits for this to return: take what is
    // needed now, ask and work once the drop has ended.
    QPointer<LibraryFlows> flows(&m_flows);
    if (data->hasFormat(kBankFormat)) {
        const std::optional<int> from = draggedBankRow(data);
        if (!from)
            return;
        QTimer::singleShot(0, this, [flows, from = *from, row] {
            if (flows)
                flows->swapRows(from, row);
        });
        return;
    }
    QStringList paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    if (paths.isEmpty())
        return;
    // Alt with exactly one file hands it to m_editDropped, if that is set. With several files, Alt
    // makes no difference and they are imported.
    if (modifiers.testFlag(Qt::AltModifier) && paths.size() == 1 && m_editDropped) {
        QPointer<BankDragDrop> self(this);
        QTimer::singleShot(0, this, [self, row, path = paths.first()] {
            if (self && self->m_editDropped)
                self->m_editDropped(row, path);
        });
        return;
    }
    // The timer is bound to this object, so the call lapses if it is destroyed first; the guarded
    // pointer covers the flows going away on their own.
    QTimer::singleShot(0, this, [flows, row, paths] {
        if (flows)
            flows->importDropped(row, paths);
    });
}

void BankDragDrop::startDrag(int row)
{
    const BankTableModel* banks = &m_banks;
    if (row < 0 || row >= banks->rowCount() || m_work.isHeld())
        return;
    // A copy, because exec() below keeps events running and the table may change during the drag.
    const BrumoModel bank = banks->modelNumberArray()[static_cast<size_t>(row)];
    // Kept in a member so that the exported file outlasts this function and a target can still
    // read it after the drop. The folder is removed when the next drag replaces it or this object
    // is destroyed.
    m_exportDir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("brumo-drag-XXXXXX")));
    if (!m_exportDir->isValid()) {
        qCWarning(lcUi) << "no folder for a dragged loop:" << m_exportDir->errorString();
        return;
    }
    BankTableView* table = &m_table;
    auto* drag = new QDrag(table);
    drag->setMimeData(dataForRow(bank, m_exportDir->path()));
    // The row itself goes with the pointer.
    const QModelIndex first = banks->index(row, 0);
    const QModelIndex last = banks->index(row, banks->columnCount() - 1);
    const QRect rowRect = table->visualRect(first).united(table->visualRect(last));
    if (!rowRect.isEmpty()) {
        drag->setPixmap(table->viewport()->grab(rowRect));
        // Holds the picture at the point where the row was grabbed: with the pointer at (120, 95)
        // in the viewport and the row's corner at (0, 80), the hot spot is (120, 15).
        drag->setHotSpot(table->viewport()->mapFromGlobal(QCursor::pos()) - rowRect.topLeft());
    }
    m_draggedRow = row;
    // Blocks until the drag ends, so m_draggedRow names a row only while one is under way and is
    // -1 otherwise.
    const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    m_draggedRow = -1;
    qCDebug(lcUi) << "row drag of" << bank.FolderMusicName << "ended with" << done;
}
