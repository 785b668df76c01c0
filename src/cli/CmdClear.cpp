// brumoctl clear BANK: empties a bank as the pedal's own empty bank is. Like import over a
// loop, it asks nothing: the command line is where a person has already decided.
#include "CliLibrary.h"
#include "formats/VolumeLayout.h"

namespace {

int runClear(cli::Context& ctx)
{
    if (ctx.args.size() != 1)
        return cli::usage(QStringLiteral("clear needs one BANK"));
    const QString bank = ctx.args.at(0);
    // A name no pedal has ("bank3", "BANK11") is a slip of the command line, told before the
    // pedal is looked for; a real code this pedal lacks is the pedal's answer, as for swap.
    if (!VolumeLayout::bankNumber(bank))
        return cli::usage(QStringLiteral("%1 is not a bank name: BANK0 to BANK10").arg(bank));
    bool changed = false;
    const int status = cli::runLibrary(
        ctx, BankLibrary::kClearFailedMessage, [&](const QString& root, const BankLibrary::Options& options) {
            return BankLibrary::clear(root, bank, options, &changed);
        });
    if (status == cli::Ok)
        cli::err(changed ? QStringLiteral("Cleared %1.").arg(bank) : QStringLiteral("%1 is already empty.").arg(bank));
    return status;
}

const cli::Registrar clearRegistrar({ QStringLiteral("clear"), QStringLiteral("clear BANK"),
    QStringLiteral("empties a bank: its loop, name and block map are removed from the pedal"), runClear });

} // namespace
