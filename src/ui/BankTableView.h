#pragma once

#include <QTableView>
#include <memory>

class BankTableModel;
class ColorTableRowView;
class DeviceNameDelegate;
class NotificationCenter;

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

protected:
    // Only names can be edited: the edit key renames the current row from any column.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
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
    struct CarriedEdit;
    std::shared_ptr<CarriedEdit> m_carriedEdit;
};
