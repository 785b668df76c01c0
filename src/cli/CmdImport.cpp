// brumoctl import BANK FILE: the window's import into the bank's row.
#include "CliTransfer.h"

namespace {

int runImport(cli::Context& ctx)
{
    if (ctx.args.size() != 2)
        return cli::usage(QStringLiteral("import needs BANK and FILE"));
    return cli::runTransfer(ctx, cli::TransferKind::Import, ctx.args.at(0), ctx.args.at(1));
}

const cli::Registrar registrar({ QStringLiteral("import"), QStringLiteral("import BANK FILE"),
    QStringLiteral("imports an audio file into a bank"), runImport });

} // namespace
