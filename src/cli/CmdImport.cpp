// brumoctl import [--normalize LUFS] BANK FILE: the window's import into the bank's row.
#include "CliTransfer.h"
#include "NormalizeOption.h"

namespace {

int runImport(cli::Context& ctx)
{
    std::optional<double> normalize;
    if (!cli::takeNormalizeOption(ctx.args, normalize))
        return cli::Usage;
    if (ctx.args.size() != 2)
        return cli::usage(QStringLiteral("import needs BANK and FILE"));
    return cli::runTransfer(ctx, cli::TransferKind::Import, ctx.args.at(0), ctx.args.at(1), normalize);
}

const cli::Registrar registrar({ QStringLiteral("import"), QStringLiteral("import [--normalize LUFS] BANK FILE"),
    QStringLiteral("imports an audio file into a bank"), runImport });

} // namespace
