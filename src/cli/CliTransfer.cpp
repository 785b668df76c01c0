/*
 * Moves one loop between a local file and a bank. The volume is resolved and scanned, the bank
 * code is turned into a row of that scan, and the import or export then runs under a signal stop.
 * Its result is left in a variable outside the lambda, so the messages are printed once a stop has
 * been ruled out.
 */
#include "CliTransfer.h"

#include "SignalStop.h"
#include "TestHooks.h"
#include "device/BankScan.h"
#include "platform/LocalPath.h"
#include "transfer/TrackTransfer.h"
#include "transfer/TransferCore.h"

#include <QFileInfo>

namespace cli {

int runTransfer(Context& ctx, TransferKind kind, const QString& bankCode, const QString& path,
    std::optional<double> normalizeLufs, std::optional<AudioConverter::Shape> shape)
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
    // The row is the bank's index in the scan, which the import takes beside the bank itself. The
    // loop runs to the end, so of two equal codes the later would win.
    for (size_t i = 0; i < banks->size(); ++i) {
        if ((*banks)[i].FolderMusicName == bankCode)
            row = static_cast<int>(i);
    }
    if (!row) {
        err(QStringLiteral("%1 is not a bank on this pedal.").arg(bankCode));
        return Failed;
    }
    const BrumoModel& bank = (*banks)[static_cast<size_t>(*row)];
    const QString file = LocalPath::absolute(path);

    TransferCore::Result r;
    SignalStop stopOnSignal;
    const int status = stopOnSignal.run([&](const std::function<bool()>& stopRequested) {
        // The fraction is dropped, so no percentage is shown here; the callback serves only to
        // return false once a stop is requested.
        const TransferCore::Progress progress = [&](double) { return !stopRequested(); };
        if (kind == TransferKind::Import) {
            TransferCore::ImportOptions options;
            options.progress = progress;
            options.writerHook = testWriterHook();
            options.normalizeLufs = normalizeLufs;
            options.shape = shape;
            r = TransferCore::importFile(file, bank, *row, options);
        } else {
            r = TransferCore::exportLoop(bank, file, progress);
        }
        return r.failure == TransferCore::Failure::Stopped ? SignalStop::kStopped : Ok;
    });
    if (status != Ok)
        return status; // stopped by a signal; the work removed its temporaries
    if (r.ok()) {
        // What the normalising reached, and why when it stops short of the target.
        if (r.normalised)
            err(TransferCore::normalisedText(*r.normalised));
        return Ok;
    }
    // Export is tested first, so the too-large message is given only for imports.
    if (kind == TransferKind::Export)
        err(TrackTransfer::kExportFailedMessage);
    else if (r.failure == TransferCore::Failure::TooLarge)
        err(TrackTransfer::kTooLargeMessage);
    else
        err(TrackTransfer::kImportFailedMessage);
    err(r.cause);
    return Failed;
}

} // namespace cli
