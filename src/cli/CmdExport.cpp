// brumoctl export BANK FILE [--force]: copies the bank's LOOPER.WAV to FILE byte for byte.
#include "CliTransfer.h"
#include "platform/LocalPath.h"
#include "platform/SafeFile.h"
#include "transfer/TrackTransfer.h"

namespace {

int runExport(cli::Context& ctx)
{
    QStringList args = ctx.args;
    // Replacing a file is what the window's save panel asks the user to confirm; here --force
    // is that confirmation.
    const bool force = args.removeAll(QStringLiteral("--force")) > 0;
    if (args.size() != 2)
        return cli::usage(QStringLiteral("export needs BANK and FILE"));
    const QString& target = args.at(1);
    QString why;
    if (!SafeFile::replaceableTarget(target, &why)) {
        cli::err(TrackTransfer::kExportFailedMessage);
        cli::err(why);
        return cli::Failed;
    }
    if (LocalPath::kind(target) != LocalPath::Kind::Missing && !force) {
        cli::err(QStringLiteral("%1 already exists; use --force to replace it.").arg(target));
        return cli::Failed;
    }
    return cli::runTransfer(ctx, cli::TransferKind::Export, args.at(0), target);
}

const cli::Registrar registrar({ QStringLiteral("export"), QStringLiteral("export BANK FILE [--force]"),
    QStringLiteral("copies a bank's loop to FILE"), runExport });

} // namespace
