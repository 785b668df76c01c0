#pragma once

#include <QTableView>
#include <functional>
#include <memory>

class BankTableModel;
class ColorTableRowView;
class DeviceNameDelegate;
class NotificationCenter;
class QMimeData;

// The bank table: one row per bank, whole-row single selection drawn as a yellow band
// (ColorTableRowView), the Name column edited in place (DeviceNameDelegate). It reports which
// row a click proposed for selection and which row a double-click hit.
class BankTableView : public QTableView {
    Q_OBJECT
public:
    enum class SelectionHighlightStyle { None, Regular };
    Q_ENUM(SelectionHighlightStyle)

    explicit BankTableView(QWidget* parent = nullptr);

    // Shows the bank list: the model, the Name column's editor (announcing names on `center`,
    // or on the model's centre when none is given), and the selection proposals passed to
    // model->proposeSelection(). The model and centre must outlive the view's use.
    void setBankModel(BankTableModel* model, NotificationCenter* center = nullptr);
    BankTableModel* bankModel() const { return m_bankModel; }

    // The row under the mouse press being handled, -1 outside a click or below the last row.
    int clickedRow() const { return m_clickedRow; }

    using QTableView::edit;

    // A name editor is open.
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }

    // Dragging and dropping on rows. The table only finds the row; what a drag carries and what
    // a drop means belong to the handler. `accepts` answers, for a drag held over a row (-1: no
    // row), the action it would take (Qt::IgnoreAction: none), and `drop` takes it. The data
    // lives only during `drop`, and the drag's source (another program, perhaps) waits until it
    // returns: it takes what it needs and leaves questions and work for later. `modifiers` are
    // the keys held as the drop came. With no handler nothing may be dropped.
    struct DropHandler {
        std::function<Qt::DropAction(const QMimeData* data, int row, Qt::DropActions possible)> accepts;
        std::function<void(const QMimeData* data, int row, Qt::DropAction action, Qt::KeyboardModifiers modifiers)>
            drop;
    };
    void setDropHandler(DropHandler handler);
    // The row a drag is held over and would be dropped on, -1 when none.
    int dropRow() const { return m_dropRow; }

    // When on, the left button pressed on a row and moved past the drag distance emits
    // rowDragRequested instead of moving the selection along.
    void setRowDragEnabled(bool on) { m_rowDragEnabled = on; }
    bool rowDragEnabled() const { return m_rowDragEnabled; }

    // The row of the loop loaded in the transport, marked in the Name column (a play or pause
    // sign); -1 when none.
    enum class PlayState { Playing, Paused };
    void setPlayingRow(int row, PlayState state = PlayState::Playing);
    int playingRow() const { return m_playingRow; }
    PlayState playState() const { return m_playState; }

    // None: a selected row is not marked at all.
    SelectionHighlightStyle selectionHighlightStyle() const { return m_highlightStyle; }
    void setSelectionHighlightStyle(SelectionHighlightStyle style);

signals:
    // Before the table changes its selection: the clicked row, or -1 when the change does not
    // come from a click on a row (keyboard, a click below the last row).
    void selectionProposed(int clickedRow);
    // The double-click action: the row hit, -1 when the double-click hit no row.
    void doubleClick(int row);
    // A row was dragged: the receiver starts the drag (QDrag::exec), which returns once it has
    // been dropped or abandoned.
    void rowDragRequested(int row);

protected:
    // Only names can be edited: the edit key renames the current row from any column.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Return or Enter on a row plays it, as a double-click does.
    void keyPressEvent(QKeyEvent* event) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

private:
    // A scan replaces every row: the selection and an open name edit are carried over to the
    // same bank in the new list.
    void keepStateAcrossReload();
    void restoreStateAfterReload();

    BankTableModel* m_bankModel = nullptr;
    ColorTableRowView* m_rowView = nullptr;
    DeviceNameDelegate* m_nameDelegate = nullptr;
    SelectionHighlightStyle m_highlightStyle = SelectionHighlightStyle::Regular;
    int m_clickedRow = -1;
    int m_playingRow = -1;
    PlayState m_playState = PlayState::Playing;
    bool m_inPress = false;
    // Where the left button went down on a row, for a row drag; -1 when it did not.
    int m_pressRow = -1;
    // The row that was selected when the last click began (-1: none), and whether the click
    // that is going on now may open the name editor: only on a row that was selected before
    // the click before it, so the slow second click of a double-click does not rename.
    int m_selectedBeforeLastPress = -1;
    bool m_pressMayEdit = false;
    QPoint m_pressAt;
    bool m_rowDragEnabled = false;
    DropHandler m_dropHandler;
    int m_dropRow = -1;
    void setDropRow(int row);
    bool dragOver(QDropEvent* event);
    struct CarriedEdit;
    std::shared_ptr<CarriedEdit> m_carriedEdit;
};
