// brumoctl import [--normalize LUFS] [shaping options] BANK FILE...: the window's import into the
// bank's row; more files go into the banks that follow. The shaping options (ShapeOptions) take
// one FILE and are all settled against it before the pedal is looked at.
#include "CliLibrary.h"
#include "CliTransfer.h"
#include "NormalizeOption.h"
#include "ShapeOptions.h"
#include "platform/LocalPath.h"

namespace {

int runImport(cli::Context& ctx)
{
    std::optional<double> normalize;
    if (!cli::takeNormalizeOption(ctx.args, normalize))
        return cli::Usage;
    cli::ShapeRequest shaping;
    if (!cli::takeShapeOptions(ctx.args, shaping))
        return cli::Usage;
    if (ctx.args.size() < 2)
        return cli::usage(QStringLiteral("import needs BANK and FILE"));
    if (shaping.any()) {
        if (ctx.args.size() != 2)
            return cli::usage(QStringLiteral("the options that shape a loop take one FILE"));
        int exitCode = cli::Ok;
        const std::optional<AudioConverter::Shape> shape
            = cli::settleShape(shaping, LocalPath::absolute(ctx.args.at(1)), exitCode);
        if (!shape)
            return exitCode;
        return cli::runTransfer(ctx, cli::TransferKind::Import, ctx.args.at(0), ctx.args.at(1), normalize, shape);
    }
    if (ctx.args.size() == 2)
        return cli::runTransfer(ctx, cli::TransferKind::Import, ctx.args.at(0), ctx.args.at(1), normalize);
    return cli::runImportBatch(ctx, ctx.args.at(0), ctx.args.mid(1), normalize);
}

const cli::Registrar registrar(
    { QStringLiteral("import"), QStringLiteral("import [--normalize LUFS] [SHAPING] BANK FILE..."),
        QStringLiteral("imports audio files into a bank and the banks after it; SHAPING: see above"), runImport });

} // namespace
