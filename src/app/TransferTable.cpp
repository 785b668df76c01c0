/*
 * Wraps the bank model, the modal gate and the pedal gate in callbacks for a transfer. They refer
 * to the objects passed in, which must therefore outlive the table.
 */
#include "TransferTable.h"

#include "PedalWork.h"
#include "device/BankTableModel.h"
#include "platform/Dialogs.h"

#include <QPointer>
#include <memory>

TrackTransfer::Table TransferTable::make(BankTableModel& banks, Dialogs& dialogs, PedalWork& work)
{
    TrackTransfer::Table table;
    table.selectedRow = [&banks] { return banks.selectedRow(); };
    table.selectModel = [&banks] { return banks.selectModel(); };
    table.modelAt = [&banks](int row) -> std::optional<BrumoModel> {
        const auto& list = banks.modelNumberArray();
        if (row < 0 || row >= static_cast<int>(list.size()))
            return std::nullopt;
        return list[static_cast<size_t>(row)];
    };
    table.rescan = [&banks, &dialogs] {
        // The gate may run this later, so the model is watched and skipped if it has gone by then.
        dialogs.modalGate().run([model = QPointer<BankTableModel>(&banks)] {
            if (model)
                model->getModleNotification();
        });
    };
    // Shared because a std::function must be copyable and a Hold can only be moved; claim and
    // release work on this same one.
    auto hold = std::make_shared<PedalWork::Hold>();
    table.claimPedal = [&work, hold](const QString& reason) {
        *hold = work.acquire(PedalWork::Kind::Transfer, reason);
        // An empty answer means the pedal was taken, otherwise it is the reason of the work that
        // holds it.
        return *hold ? QString() : work.reason();
    };
    table.releasePedal = [hold] { hold->release(); };
    return table;
}
