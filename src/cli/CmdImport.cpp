// brumoctl import [--normalize LUFS] BANK FILE...: the window's import into the bank's row; more
// files go into the banks that follow.
#include "CliLibrary.h"
#include "CliTransfer.h"
#include "NormalizeOption.h"

namespace {

int runImport(cli::Context& ctx)
{
    std::optional<double> normalize;
    if (!cli::takeNormalizeOption(ctx.args, normalize))
        return cli::Usage;
    if (ctx.args.size() < 2)
        return cli::usage(QStringLiteral("import needs BANK and FILE"));
    if (ctx.args.size() == 2)
        return cli::runTransfer(ctx, cli::TransferKind::Import, ctx.args.at(0), ctx.args.at(1), normalize);
    return cli::runImportBatch(ctx, ctx.args.at(0), ctx.args.mid(1), normalize);
}

const cli::Registrar registrar({ QStringLiteral("import"), QStringLiteral("import [--normalize LUFS] BANK FILE..."),
    QStringLiteral("imports audio files into a bank and the banks after it"), runImport });

} // namespace
