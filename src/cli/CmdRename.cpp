// brumoctl rename BANK NAME: what editing a name in the bank table does.
#include "Cli.h"
#include "device/BankScan.h"
#include "formats/TrackNameFilter.h"

#include <algorithm>

namespace {

// Checks the new name, then finds the bank in a scan of the volume and has it write the name to
// its record. The name is checked first, so a bad one is refused without looking for the pedal.
// Success prints nothing.
int runRename(cli::Context& ctx)
{
    if (ctx.args.size() != 2)
        return cli::usage(QStringLiteral("rename needs BANK and NAME"));
    const QString code = ctx.args.at(0);
    const QString name = ctx.args.at(1);
    // The window's name field lets no other name through.
    if (!TrackNameFilter::accepts(name)) {
        cli::err(QStringLiteral("The name \"%1\" is not accepted: a track name has at most %2 letters A-Z, a-z "
                                "and digits 0-9, nothing else.")
                     .arg(name)
                     .arg(TrackNameFilter::kMaxLength));
        // Failed and not Usage: the command was formed correctly, but the name itself is refused.
        return cli::Failed;
    }
    const std::optional<QString> root = cli::resolveVolume(ctx);
    if (!root)
        return cli::Failed;
    auto banks = BankScan::scanVolume(*root);
    if (!banks) {
        cli::err(QStringLiteral("Failed to get the audio file info from your device. Please connect your device."));
        return cli::Failed;
    }
    // The code must match exactly, case included.
    const auto bank
        = std::find_if(banks->begin(), banks->end(), [&](const BrumoModel& b) { return b.FolderMusicName == code; });
    if (bank == banks->end()) {
        cli::err(QStringLiteral("%1 is not a bank on this pedal.").arg(code));
        return cli::Failed;
    }
    QString error;
    if (!bank->writeName(name, &error)) {
        // Names the record's path besides the error, so the user can see which file on the volume
        // could not be written.
        cli::err(QStringLiteral("The name could not be written to %1: %2").arg(bank->recordPath(), error));
        return cli::Failed;
    }
    return cli::Ok;
}

const cli::Registrar reg({ QStringLiteral("rename"), QStringLiteral("rename BANK NAME"),
    QStringLiteral("renames the track of a bank"), runRename });

} // namespace
