#include "CliTransfer.h"

#include "TestHooks.h"

#include "device/BankScan.h"
#include "device/ConnectionState.h"
#include "platform/ScriptedDialogs.h"

#include <QEventLoop>
#include <QFileInfo>

namespace cli {

int runTransfer(Context& ctx, TransferKind kind, const QString& bankCode, const QString& path)
{
    const std::optional<QString> root = resolveVolume(ctx);
    if (!root)
        return Failed;
    const std::optional<std::vector<BrumoModel>> banks = BankScan::scanVolume(*root);
    if (!banks) {
        err(QStringLiteral("Failed to get the audio file info from your device. Please connect your device."));
        return Failed;
    }
    std::optional<int> row;
    for (size_t i = 0; i < banks->size(); ++i) {
        if ((*banks)[i].FolderMusicName == bankCode)
            row = static_cast<int>(i);
    }
    if (!row) {
        err(QStringLiteral("%1 is not a bank on this pedal.").arg(bankCode));
        return Failed;
    }

    ConnectionState state;
    state.setVolumeRoot(*root);
    state.setDidDconnectVolume(true);
    ScriptedDialogs dialogs;
    dialogs.echoToStderr = true;
    dialogs.panelAnswers.push_back({ true, QFileInfo(path).absoluteFilePath() });

    TrackTransfer::Table table;
    table.selectedRow = [row] { return row; };
    table.selectModel = [&] { return std::optional<BrumoModel>((*banks)[static_cast<size_t>(*row)]); };
    table.modelAt = [&](int r) -> std::optional<BrumoModel> {
        if (r < 0 || static_cast<size_t>(r) >= banks->size())
            return std::nullopt;
        return (*banks)[static_cast<size_t>(r)];
    };
    table.rescan = [] {}; // no table to refresh
    TrackTransfer transfer(state, dialogs, nullptr, table);
    transfer.setBankWriterHook(testWriterHook());

    QEventLoop loop;
    bool succeeded = false;
    // There is no popover to wait for: the work starts as soon as the event loop runs.
    QObject::connect(&transfer, &TrackTransfer::presentPopover, &transfer,
        &TrackTransfer::SpinProgressIndicatorAnimationStop, Qt::QueuedConnection);
    QObject::connect(&transfer, &TrackTransfer::finished, &loop, [&](bool ok) {
        succeeded = ok;
        loop.quit();
    });
    if (kind == TransferKind::Import)
        transfer.import();
    else
        transfer.exportSingle();
    if (!transfer.isBusy())
        return Failed; // refused before it began; the message is on stderr
    loop.exec();
    return succeeded ? Ok : Failed;
}

} // namespace cli
