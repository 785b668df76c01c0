// brumoctl import BANK FILE...: the window's import into the bank's row; more files go into the
// banks that follow.
#include "CliLibrary.h"
#include "CliTransfer.h"

namespace {

int runImport(cli::Context& ctx)
{
    if (ctx.args.size() < 2)
        return cli::usage(QStringLiteral("import needs BANK and FILE"));
    if (ctx.args.size() == 2)
        return cli::runTransfer(ctx, cli::TransferKind::Import, ctx.args.at(0), ctx.args.at(1));
    return cli::runImportBatch(ctx, ctx.args.at(0), ctx.args.mid(1));
}

const cli::Registrar registrar({ QStringLiteral("import"), QStringLiteral("import BANK FILE..."),
    QStringLiteral("imports audio files into a bank and the banks after it"), runImport });

} // namespace
