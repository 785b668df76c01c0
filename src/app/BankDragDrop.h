#pragma once

#include "device/BrumoModel.h"

#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class BankTableModel;
class BankTableView;
class LibraryFlows;
class PedalWork;
class QTemporaryDir;

// Drag and drop on the bank table. A row dragged onto another row swaps the two banks. A row
// dragged out to a file manager leaves its loop there as "NAME.WAV". Files dropped on a row
// are imported into that bank, several into the banks from it on; one file dropped with Alt held
// opens the loop editor for that bank instead.
//
// A row's drag offers two things: the bank's code, for a drop on another row, and a file URL
// (text/uri-list) for a file manager. The loop is exported to that file only when the drop
// target asks for the URL (delayed data): a drag that ends on another row, or nowhere, copies
// nothing, and the file exists, whole, before the target's copy begins, which a file manager
// needs (it copies from the URL at once and does not wait for a file still being written).
//
// While work holds the pedal (PedalWork) no row is dragged and every drop is refused.
class BankDragDrop : public QObject {
    Q_OBJECT
public:
    BankDragDrop(
        BankTableModel& banks, BankTableView& table, LibraryFlows& flows, const PedalWork& work, QObject* parent);
    ~BankDragDrop() override;

    // The format of a dragged row: "<process id> <bank code>", so that a row of another Brumo
    // (another pedal, perhaps) is never taken for one of ours.
    static const QString kBankFormat;

    // What dragging the row at `row` carries; none when it is no bank. The export goes to
    // `folder` (a folder made for this drag).
    static QMimeData* dataForRow(const BrumoModel& bank, const QString& folder);
    // The name of an exported loop: the track's name with ".WAV", made safe as a file name;
    // the bank's code when the track has none.
    static QString exportName(const BrumoModel& bank);

    // Opens the loop editor on `path` for the bank at `row` (a file dropped with Alt held).
    using EditDropped = std::function<void(int row, const QString& path)>;
    void setEditDropped(EditDropped edit) { m_editDropped = std::move(edit); }

    // The row whose drag is running, -1 when none.
    int draggedRow() const { return m_draggedRow; }

private:
    Qt::DropAction accepts(const QMimeData* data, int row, Qt::DropActions possible) const;
    void drop(const QMimeData* data, int row, Qt::DropAction action, Qt::KeyboardModifiers modifiers);
    void startDrag(int row);
    // The row of the bank a dragged row carries, when it is one of ours.
    std::optional<int> draggedBankRow(const QMimeData* data) const;

    BankTableModel& m_banks;
    BankTableView& m_table;
    LibraryFlows& m_flows;
    const PedalWork& m_work;
    int m_draggedRow = -1;
    EditDropped m_editDropped;
    // The folder of the last drag's export: kept until the next drag, since a file manager
    // copies from it after the drop has ended.
    std::unique_ptr<QTemporaryDir> m_exportDir;
};
