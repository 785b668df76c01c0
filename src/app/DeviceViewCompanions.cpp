#include "DeviceViewCompanions.h"

#include "AppLook.h"
#include "BankDragDrop.h"
#include "BankFolderWatch.h"
#include "BrumoDeviceView.h"
#include "HistoryFlows.h"
#include "KeyboardNavigation.h"
#include "LevelsDetails.h"
#include "LibraryFlows.h"
#include "LoadedBankWatch.h"
#include "LoopEditor.h"
#include "PedalBusyControls.h"
#include "PedalWork.h"
#include "TransferNotes.h"
#include "TransportCaption.h"
#include "TransportControls.h"
#include "WaveformPanel.h"
#include "WindowActions.h"
#include "audio/LoopLevelsCache.h"
#include "audio/Transport.h"
#include "device/BankTableModel.h"
#include "firmware/UsbHID.h"
#include "platform/Logging.h"
#include "platform/XYAlert.h"
#include "transfer/ReplaceQuestion.h"
#include "transfer/TrackTransfer.h"
#include "transfer/TransferCore.h"
#include "ui/BankTableView.h"
#include "ui/NewBGColorButton.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>

DeviceViewCompanions::DeviceViewCompanions(BrumoDeviceView& view)
    : m_view(view)
{
    if (view.bankModel() && view.transport())
        m_loadedBankWatch = new LoadedBankWatch(*view.bankModel(), *view.transport(), this);
    const DeviceViewControls controls = view.controls();
    const BrumoDeviceView::Services& services = view.services();
    BankTableModel& banks = *view.bankModel();
    TransportControls& transport = *view.transportControls();
    const UsbHID& hid = *view.hid();
    PedalWork& work = *view.pedalWork();
    AppLook::applyToButtons(controls.importButton, controls.exportButton);
    PedalBusyControls& busy = *view.busyControls();
    m_actions = new WindowActions(
        { controls, banks, work, busy, hid, *services.dialogs, services.backendLibraries, transport.repeatButton() });
    m_keyboard = new KeyboardNavigation(controls, transport.repeatButton());
    m_caption = new TransportCaption(controls.time, controls.table, banks, transport, &view);
    // After every change of which commands can run: the actions follow their buttons, and the
    // play/pause look changes the table's mark at once.
    connect(&view, &BrumoDeviceView::commandsChanged, m_actions, &WindowActions::followButtons);
    connect(&view, &BrumoDeviceView::commandsChanged, m_caption, &TransportCaption::refresh);
    m_notes = new TransferNotes(controls.table, banks, view.transfer(), &view);
    m_folderWatch = new BankFolderWatch(banks, *services.state, *services.dialogs, work, &view);
    m_waveform = new WaveformPanel(controls.table, banks, transport, hid, &view);
    // Before the rescan that shows the new loop: its overview is then a cache hit.
    if (TrackTransfer* transfer = view.transfer())
        connect(transfer, &TrackTransfer::loopWritten, m_waveform, &WaveformPanel::loopWritten);
    m_library = new LibraryFlows(
        { banks, controls.table, view.transfer(), *services.state, *services.dialogs, work, m_notes, &busy }, &view);
    m_library->setSettings(services.settings);
    m_dragDrop = new BankDragDrop(banks, controls.table, *m_library, work, &view);
    if (TrackTransfer* transfer = view.transfer())
        transfer->setEditor([this](const QString& path) { openLoopEditor(path); });
    m_dragDrop->setEditDropped([this](int row, const QString& path) {
        m_library->editDropped(row, path, [this](const QString& p) { openLoopEditor(p); });
    });
    m_history = new HistoryFlows(
        { banks, *services.state, *services.dialogs, work, *services.settings, m_notes, &busy, &controls.table },
        &view);
    m_levels
        = new LevelsDetails(view, controls.exportButton, controls.table, banks, LoopLevelsCache::defaultFilePath());
    // Not a message box: the loop is paused where it stopped and Play tries again.
    connect(view.transportControls(), &TransportControls::playbackStopped, this, [this](const QString& reason) {
        // A loop that cannot be read because the pedal has gone is said as such, not as the
        // reader's error about a path the person never chose.
        const auto& banks = m_view.bankModel()->modelNumberArray();
        const qint64 row = m_view.transport() ? m_view.transport()->musicNumber() : -1;
        if (row >= 0 && row < static_cast<qint64>(banks.size())) {
            const BrumoModel& bank = banks[static_cast<size_t>(row)];
            if (TrackTransfer::bankVolumeGone(bank)) {
                m_notes->tell(QStringLiteral("Cannot play %1: the pedal was disconnected. %1 was not changed.")
                                  .arg(bank.FolderMusicName));
                return;
            }
        }
        m_notes->tell(QStringLiteral("Playback stopped: %1").arg(reason));
    });

    BankTableView* table = view.tableView();
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this, [this, table](const QPoint& at) {
        const int row = table->indexAt(at).row();
        if (row < 0)
            return;
        QMenu* menu = rowMenu(row);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(table->viewport()->mapToGlobal(at));
    });
}

QMenu* DeviceViewCompanions::rowMenu(int row)
{
    auto* menu = new QMenu(&m_view);
    menu->setObjectName(QStringLiteral("bankRowMenu"));
    // The right-press has made the row the selected one; Import and Export act on it. While
    // work holds the pedal every entry that would start more is off, saying why: the entries
    // follow the gate with the window's other controls for as long as the menu is open.
    PedalBusyControls& busy = *m_view.busyControls();
    const auto& banks = m_view.bankModel()->modelNumberArray();
    // A bank without a loop has nothing to play or export.
    const bool holdsLoop
        = row >= 0 && row < static_cast<int>(banks.size()) && banks[static_cast<size_t>(row)].musicDicInfor.has_value();
    // Playback reads the pedal without changing it; only a firmware update keeps it off.
    menu->addAction(QStringLiteral("&Play"), this, [this, row] { m_actions->playRow(row); })
        ->setEnabled(!m_view.isUpdatingFirmware() && holdsLoop);
    QAction* rename = menu->addAction(QStringLiteral("&Rename"), this, [this, row] { m_actions->renameRow(row); });
    menu->addSeparator();
    QAction* import
        = menu->addAction(QStringLiteral("&Import into This Bank…"), m_actions->importAction(), &QAction::trigger);
    import->setShortcut(m_actions->importAction()->shortcut());
    QAction* edit = menu->addAction(QStringLiteral("E&dit Before Import…"), this, [this] {
        if (TrackTransfer* transfer = m_view.transfer())
            transfer->importToEdit();
    });
    QAction* exportIt = menu->addAction(QStringLiteral("&Export…"), m_actions->exportAction(), &QAction::trigger);
    exportIt->setShortcut(m_actions->exportAction()->shortcut());
    menu->addSeparator();
    QMenu* swap = m_library->swapMenu(row, menu);
    QMenu* move = m_library->moveMenu(row, menu);
    QMenu* copy = m_library->copyMenu(row, menu);
    menu->addMenu(swap);
    menu->addMenu(move);
    menu->addMenu(copy);
    menu->addSeparator();
    // Delete does the same on the selected row, which the right-press has made this one.
    QAction* clear = menu->addAction(QStringLiteral("C&lear…"), this, [this, row] { m_library->clearRow(row); });
    clear->setObjectName(QStringLiteral("clearRow"));
    clear->setShortcut(m_library->clearAction()->shortcut());
    const bool clearable = row >= 0 && row < static_cast<int>(banks.size())
        && ReplaceQuestion::canClear(banks[static_cast<size_t>(row)]);
    busy.addMenu(*menu);
    busy.addAction(*rename);
    busy.addAction(*import);
    busy.addAction(*edit);
    busy.addAction(*exportIt, [holdsLoop] { return holdsLoop; });
    busy.addAction(*clear, [clearable] { return clearable; });
    for (QMenu* sub : { swap, move, copy }) {
        const bool can = sub->isEnabled();
        busy.addControl(*sub, [can] { return can; });
        busy.addAction(*sub->menuAction(), [can] { return can; });
    }
    return menu;
}

LoopEditor* DeviceViewCompanions::loopEditor() const
{
    return static_cast<LoopEditor*>(m_loopEditor.data());
}

void DeviceViewCompanions::openLoopEditor(const QString& path)
{
    TrackTransfer* transfer = m_view.transfer();
    const BankTableModel& banks = *m_view.bankModel();
    const int row = m_view.tableView()->currentIndex().row();
    if (!transfer || row < 0 || row >= banks.rowCount())
        return;
    if (m_loopEditor) {
        // One editor at a time: the one open keeps its work.
        m_loopEditor->raise();
        m_loopEditor->activateWindow();
        return;
    }
    LoopShape::Error why;
    std::optional<LoopShape::Selection> selection = LoopShape::Selection::open(path, &why);
    if (!selection) {
        qCWarning(lcUi).noquote() << "no editor for" << path << ":" << why.text;
        XYAlert(*m_view.services().dialogs)
            .setNameTitle(QString(), TrackTransfer::kImportFailedMessage, TransferCore::notAudioCause(path));
        return;
    }
    const QString code = banks.modelNumberArray()[static_cast<size_t>(row)].FolderMusicName;
    auto* editor = new LoopEditor(
        path, std::move(*selection), code, m_view.services().audioOutputs,
        [transfer](
            const QString& file, const AudioConverter::Shape& shape) { return transfer->importEdited(file, shape); },
        m_view.window());
    editor->setAttribute(Qt::WA_DeleteOnClose);
    // The bank it was opened for stays the selected one while it is open.
    editor->setWindowModality(Qt::WindowModal);
    m_loopEditor = editor;
    editor->open();
}
