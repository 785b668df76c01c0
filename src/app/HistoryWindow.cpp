/*
 * Lists the history's entries, one row each, and passes the user's wish for the current one on as
 * a signal; it changes neither the pedal nor the history itself. setEntries() replaces m_entries
 * and the rows together in the same order, and current() relies on that to turn a row number into
 * an entry. Each change of the current row passes through followCurrent(), which sets Save as… and
 * tells listeners, so that Put Back… can be set from outside.
 */
#include "HistoryWindow.h"

#include "device/BankTableModel.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The order must match the header labels set in the constructor. ColumnCount stands last and so
// equals the number of columns.
enum Column { TimeColumn, ChangeColumn, BankColumn, OldLoopColumn, LengthColumn, ColumnCount };

} // namespace

HistoryWindow::HistoryWindow(QWidget* parent)
    : QDialog(parent)
    , m_list(new QTreeWidget(this))
    , m_empty(new QLabel(this))
    , m_putBack(new QPushButton(QStringLiteral("&Put Back…"), this))
    , m_saveAs(new QPushButton(QStringLiteral("&Save as…"), this))
{
    setObjectName(QStringLiteral("historyWindow"));
    setWindowTitle(QStringLiteral("History"));
    setModal(false);
    m_list->setObjectName(QStringLiteral("historyList"));
    m_list->setColumnCount(ColumnCount);
    m_list->setHeaderLabels({ QStringLiteral("Time"), QStringLiteral("Change"), QStringLiteral("Bank"),
        QStringLiteral("Loop before"), QStringLiteral("Length") });
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // The loop's name takes the spare width; without this the length column, being last, would
    // stretch as well.
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(OldLoopColumn, QHeaderView::Stretch);
    m_empty->setObjectName(QStringLiteral("historyEmptyNote"));
    m_empty->setWordWrap(true);
    m_putBack->setObjectName(QStringLiteral("historyPutBack"));
    m_saveAs->setObjectName(QStringLiteral("historySaveAs"));
    m_putBack->setToolTip(QStringLiteral("Puts this loop back into its bank, in place of what the bank holds now"));
    m_saveAs->setToolTip(QStringLiteral("Saves this loop as a WAV file"));

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(m_putBack, QDialogButtonBox::ActionRole);
    buttons->addButton(m_saveAs, QDialogButtonBox::ActionRole);
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    // No default button: Enter in the list must not put a loop back (nor close the window
    // under the person's hands).
    for (QPushButton* button : { m_putBack, m_saveAs, close }) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    // The entry is looked up at the click and sent as a copy, so the list may be rebuilt while the
    // request is handled.
    connect(m_putBack, &QPushButton::clicked, this, [this] {
        if (const std::optional<HistoryLog::Entry> entry = current())
            emit putBackRequested(*entry);
    });
    connect(m_saveAs, &QPushButton::clicked, this, [this] {
        if (const std::optional<HistoryLog::Entry> entry = current(); entry && hasSavedLoop(*entry))
            emit saveAsRequested(*entry);
    });
    connect(m_list, &QTreeWidget::currentItemChanged, this, &HistoryWindow::followCurrent);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(m_empty);
    layout->addWidget(buttons);
    resize(720, 400);
    // The list is still empty, so this turns Save as… off until entries arrive.
    followCurrent();
}

QString HistoryWindow::changeText(const HistoryLog::Entry& entry)
{
    QString text = entry.operation;
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// Tells a bank that was empty ("empty") from a loop that had no name ("(no name)"). The texts of
// Put Back use it too.
QString HistoryWindow::oldLoopText(const HistoryLog::Entry& entry)
{
    if (!entry.hadLoop())
        return QStringLiteral("empty");
    return entry.loopName.isEmpty() ? QStringLiteral("(no name)") : entry.loopName;
}

// Blank for an empty bank and for a length of zero or less. The seconds are passed on as text with
// three decimals: 83.5 goes in as "83.500".
QString HistoryWindow::lengthText(const HistoryLog::Entry& entry)
{
    if (!entry.hadLoop() || entry.seconds <= 0)
        return {};
    return BankTableModel::getMMSSFromSS(QString::number(entry.seconds, 'f', 3));
}

void HistoryWindow::setEntries(std::vector<HistoryLog::Entry> entries, const QString& empty)
{
    // The entry under the keyboard stays under it when the list is made again.
    const std::optional<HistoryLog::Entry> was = current();
    // From here until the rows are made again, rows and entries do not match; nothing in between
    // should rely on current().
    m_entries = std::move(entries);
    m_list->clear();
    for (const HistoryLog::Entry& e : m_entries) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(TimeColumn, e.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        item->setText(ChangeColumn, changeText(e));
        item->setText(BankColumn, e.bank);
        item->setText(OldLoopColumn, oldLoopText(e));
        item->setText(LengthColumn, lengthText(e));
        item->setData(TimeColumn, Qt::UserRole, e.id);
    }
    for (int c = 0; c < ColumnCount; ++c)
        if (c != OldLoopColumn)
            m_list->resizeColumnToContents(c);
    m_empty->setText(empty);
    m_empty->setVisible(m_entries.empty());
    // The entry is found again by its id, since a new change may have moved its row. If it was on
    // row 0 and one entry now stands before it, row 1 is selected; if it is gone, the first row
    // is.
    const int keep = was ? rowOf(was->id) : -1;
    selectRow(keep >= 0 ? keep : 0);
    // An empty list selects nothing, so no signal can be counted on to update the buttons; this
    // call does it in either case.
    followCurrent();
}

std::optional<HistoryLog::Entry> HistoryWindow::current() const
{
    const QTreeWidgetItem* item = m_list->currentItem();
    const int row = item ? m_list->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item)) : -1;
    // Covers a list without a current row as well as a row beyond the entries.
    if (row < 0 || row >= static_cast<int>(m_entries.size()))
        return std::nullopt;
    return m_entries[static_cast<size_t>(row)];
}

int HistoryWindow::rowOf(const QString& id) const
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].id == id)
            return static_cast<int>(i);
    return -1;
}

void HistoryWindow::selectRow(int row)
{
    // topLevelItem() gives null for a row that does not exist, so row 0 of an empty list does
    // nothing.
    if (QTreeWidgetItem* item = m_list->topLevelItem(row))
        m_list->setCurrentItem(item);
}

// Sets Save as… here but leaves Put Back… to whoever listens to currentChanged, because that
// button also depends on the pedal being free.
void HistoryWindow::followCurrent()
{
    const std::optional<HistoryLog::Entry> entry = current();
    m_saveAs->setEnabled(entry && hasSavedLoop(*entry));
    emit currentChanged();
}
