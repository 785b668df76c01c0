#include "BankTableView.h"

#include "ColorTableRowView.h"
#include "DeviceNameDelegate.h"
#include "DeviceNameTextField.h"
#include "device/BankTableModel.h"
#include "platform/Logging.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <utility>

BankTableView::BankTableView(QWidget* parent)
    : QTableView(parent)
    , m_rowView(new ColorTableRowView(this))
{
    setItemDelegate(m_rowView);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // A double-click plays the bank; a click on the selected row's name, or the edit key,
    // renames it.
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    setShowGrid(false);
    verticalHeader()->hide();
}

void BankTableView::setBankModel(BankTableModel* model, NotificationCenter* center)
{
    if (m_bankModel)
        disconnect(this, &BankTableView::selectionProposed, m_bankModel, nullptr);
    if (m_nameDelegate) {
        setItemDelegateForColumn(BankTableModel::NameColumn, nullptr);
        m_nameDelegate->deleteLater();
        m_nameDelegate = nullptr;
    }
    m_bankModel = model;
    setModel(model);
    if (!model)
        return;
    m_nameDelegate = new DeviceNameDelegate(model, center ? center : model->notificationCenter(), this);
    setItemDelegateForColumn(BankTableModel::NameColumn, m_nameDelegate);
    connect(this, &BankTableView::selectionProposed, model, &BankTableModel::proposeSelection);
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &BankTableView::keepStateAcrossReload);
    connect(model, &BankTableModel::banksReloaded, this, &BankTableView::restoreStateAfterReload);
}

struct BankTableView::CarriedEdit {
    QString code;
    DeviceNameTextField::EditState state;
};

void BankTableView::keepStateAcrossReload()
{
    m_carriedEdit.reset();
    const DeviceNameTextField* field = m_nameDelegate ? m_nameDelegate->currentEditor() : nullptr;
    const std::optional<int> row = m_bankModel ? m_bankModel->editingRow() : std::nullopt;
    if (!field || !field->isEditing() || !row)
        return;
    const QString code = m_bankModel->modelNumberArray().at(static_cast<size_t>(*row)).FolderMusicName;
    // The old editor goes with the old rows; what the user typed must not be announced for a
    // row that is about to hold another list.
    if (auto state = m_nameDelegate->currentEditor()->suspendEdit())
        m_carriedEdit = std::make_shared<CarriedEdit>(CarriedEdit { code, *state });
}

void BankTableView::restoreStateAfterReload()
{
    if (!m_bankModel)
        return;
    // The recorded row stays selected, so the band, Play and the transfers agree on it.
    if (const std::optional<int> row = m_bankModel->selectedRow()) {
        const QModelIndex index = model()->index(*row, BankTableModel::NameColumn);
        const bool wasInPress = m_inPress;
        m_inPress = true; // not a new proposal: the recorded bank stays as it was taken
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_inPress = wasInPress;
    }
    const std::shared_ptr<CarriedEdit> carried = std::exchange(m_carriedEdit, nullptr);
    if (!carried)
        return;
    const std::optional<int> row = m_bankModel->rowOfCode(carried->code);
    if (!row) {
        qCInfo(lcUi) << "the bank being renamed has gone from the pedal:" << carried->code;
        return;
    }
    QTableView::edit(model()->index(*row, BankTableModel::NameColumn));
    if (DeviceNameTextField* field = m_nameDelegate->currentEditor())
        field->resumeEdit(carried->state);
}

void BankTableView::setPlayingRow(int row, PlayState state)
{
    if (m_playingRow == row && m_playState == state)
        return;
    m_playingRow = row;
    m_playState = state;
    viewport()->update();
}

void BankTableView::setSelectionHighlightStyle(SelectionHighlightStyle style)
{
    if (m_highlightStyle == style)
        return;
    m_highlightStyle = style;
    viewport()->update();
}

bool BankTableView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // A click on the selected row renames only when the row was selected before the click
    // that came first: the one that selected it, followed by a slow second one, plays or
    // nothing, never an editor.
    if (trigger == QAbstractItemView::SelectedClicked && !m_pressMayEdit)
        return false;
    if (trigger == QAbstractItemView::EditKeyPressed && index.isValid() && index.column() != BankTableModel::NameColumn)
        return QTableView::edit(index.siblingAtColumn(BankTableModel::NameColumn), trigger, event);
    return QTableView::edit(index, trigger, event);
}

void BankTableView::mousePressEvent(QMouseEvent* event)
{
    m_clickedRow = indexAt(event->position().toPoint()).row();
    m_pressRow = event->button() == Qt::LeftButton && !isEditing() ? m_clickedRow : -1;
    m_pressAt = event->position().toPoint();
    const QModelIndexList selected = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    const int selectedNow = selected.isEmpty() ? -1 : selected.first().row();
    m_pressMayEdit = m_clickedRow >= 0 && m_clickedRow == selectedNow && selectedNow == m_selectedBeforeLastPress;
    m_selectedBeforeLastPress = selectedNow;
    m_inPress = true;
    emit selectionProposed(m_clickedRow);
    QTableView::mousePressEvent(event);
    m_inPress = false;
    m_clickedRow = -1;
}

void BankTableView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_rowDragEnabled && m_pressRow >= 0 && (event->buttons() & Qt::LeftButton)) {
        // Within the drag distance the press stays a click; past it the row is dragged, and the
        // selection does not follow the mouse to other rows meanwhile.
        if ((event->position().toPoint() - m_pressAt).manhattanLength() >= QApplication::startDragDistance()) {
            const int row = std::exchange(m_pressRow, -1);
            emit rowDragRequested(row);
        }
        event->accept();
        return;
    }
    QTableView::mouseMoveEvent(event);
}

void BankTableView::mouseReleaseEvent(QMouseEvent* event)
{
    m_pressRow = -1;
    QTableView::mouseReleaseEvent(event);
}

void BankTableView::setDropHandler(DropHandler handler)
{
    m_dropHandler = std::move(handler);
    viewport()->setAcceptDrops(m_dropHandler.accepts && m_dropHandler.drop);
    setDropRow(-1);
}

void BankTableView::setDropRow(int row)
{
    if (m_dropRow == row)
        return;
    m_dropRow = row;
    viewport()->update();
}

bool BankTableView::dragOver(QDropEvent* event)
{
    const int row = indexAt(event->position().toPoint()).row();
    const Qt::DropAction action = m_dropHandler.accepts
        ? m_dropHandler.accepts(event->mimeData(), row, event->possibleActions())
        : Qt::IgnoreAction;
    if (action == Qt::IgnoreAction || !(event->possibleActions() & action)) {
        setDropRow(-1);
        event->ignore();
        return false;
    }
    setDropRow(row);
    event->setDropAction(action);
    event->accept();
    return true;
}

void BankTableView::dragEnterEvent(QDragEnterEvent* event)
{
    // Entered anywhere, the drag stays ours so that moving it onto a row is seen; whether it
    // may be dropped is told row by row.
    if (!m_dropHandler.accepts) {
        event->ignore();
        return;
    }
    dragOver(event);
    event->accept();
}

void BankTableView::dragMoveEvent(QDragMoveEvent* event)
{
    dragOver(event);
}

void BankTableView::dragLeaveEvent(QDragLeaveEvent* event)
{
    setDropRow(-1);
    event->accept();
}

void BankTableView::dropEvent(QDropEvent* event)
{
    const int row = indexAt(event->position().toPoint()).row();
    const bool taken = dragOver(event);
    setDropRow(-1);
    if (!taken)
        return;
    m_dropHandler.drop(event->mimeData(), row, event->dropAction(), event->modifiers());
}

void BankTableView::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    if (m_dropRow < 0 || !model() || m_dropRow >= model()->rowCount())
        return;
    // The row a drop would land on is framed, the whole width of the table.
    const QRect first = visualRect(model()->index(m_dropRow, 0));
    const QRect last = visualRect(model()->index(m_dropRow, model()->columnCount() - 1));
    // Filled as well as framed: a thin frame alone is lost on a dark row while the pointer and
    // the dragged row's picture cover most of it.
    const QRect target = first.united(last);
    QPainter p(viewport());
    p.fillRect(target, QColor(235, 227, 56, 70));
    p.setPen(QPen(QColor(235, 227, 56), 2));
    p.drawRect(target.adjusted(1, 1, -1, -1));
}

void BankTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    emit doubleClick(indexAt(event->position().toPoint()).row());
    QTableView::mouseDoubleClickEvent(event);
}

void BankTableView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QTableView::selectionChanged(selected, deselected);
    // A row reached without a click counts as selected before the next click.
    if (!m_inPress)
        m_selectedBeforeLastPress = selected.isEmpty() ? -1 : selected.indexes().first().row();
    if (!m_inPress && !selected.isEmpty()) {
        // A row reached with the keys is the selected bank as much as a clicked one: left at
        // the last click, Import would write into a bank other than the one highlighted.
        if (m_bankModel)
            m_bankModel->proposeSelection(selected.indexes().first().row());
        emit selectionProposed(-1);
    }
}

void BankTableView::keyPressEvent(QKeyEvent* event)
{
    // Shift+F10 is the keyboard's context-menu key where there is no Menu key.
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier && !isEditing()) {
        QModelIndex at = currentIndex();
        if (!at.isValid() && model() && model()->rowCount() > 0)
            at = model()->index(0, 0);
        if (at.isValid()) {
            if (!selectionModel()->isRowSelected(at.row(), QModelIndex()))
                selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            scrollTo(at);
            emit customContextMenuRequested(visualRect(at).center());
        }
        event->accept();
        return;
    }
    // In a table where nothing is selected yet, the first Up or Down selects the row the
    // keyboard is on (the first one) instead of stepping past it.
    if ((event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) && event->modifiers() == Qt::NoModifier
        && !isEditing() && selectionModel() && !selectionModel()->hasSelection() && model()
        && model()->rowCount() > 0) {
        const QModelIndex at = currentIndex().isValid() ? currentIndex() : model()->index(0, 0);
        selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(at);
        event->accept();
        return;
    }
    // Home and End go to the first and the last bank; the table's own keys would only move
    // along the row's cells, which are one selection.
    if ((event->key() == Qt::Key_Home || event->key() == Qt::Key_End) && !isEditing() && selectionModel() && model()
        && model()->rowCount() > 0 && (event->modifiers() & ~Qt::ControlModifier) == Qt::NoModifier) {
        const int row = event->key() == Qt::Key_Home ? 0 : model()->rowCount() - 1;
        const QModelIndex at = model()->index(row, currentIndex().isValid() ? currentIndex().column() : 0);
        selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(at);
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !isEditing()
        && event->modifiers() == Qt::NoModifier) {
        const int row = currentIndex().isValid() ? currentIndex().row() : -1;
        if (row >= 0) {
            emit doubleClick(row);
            event->accept();
            return;
        }
    }
    QTableView::keyPressEvent(event);
}
