// brumoctl backup FILE, restore FILE [BANK...]: the whole pedal into one archive and back.
#include "CliLibrary.h"

namespace {

int runBackup(cli::Context& ctx)
{
    if (ctx.args.size() != 1)
        return cli::usage(QStringLiteral("backup needs FILE"));
    const QString file = ctx.args.at(0);
    return cli::runLibrary(
        ctx, BankLibrary::kBackupFailedMessage, [&](const QString& root, const BankLibrary::Options& options) {
            return BankLibrary::backup(root, file, options);
        });
}

int runRestore(cli::Context& ctx)
{
    if (ctx.args.isEmpty())
        return cli::usage(QStringLiteral("restore needs FILE"));
    const QString file = ctx.args.at(0);
    const QStringList banks = ctx.args.mid(1);
    return cli::runLibrary(
        ctx, BankLibrary::kRestoreFailedMessage, [&](const QString& root, const BankLibrary::Options& options) {
            return BankLibrary::restore(root, file, banks, options);
        });
}

const cli::Registrar backupRegistrar({ QStringLiteral("backup"), QStringLiteral("backup FILE"),
    QStringLiteral("backs up every bank into one archive (tar, or zip)"), runBackup });
const cli::Registrar restoreRegistrar({ QStringLiteral("restore"), QStringLiteral("restore FILE [BANK...]"),
    QStringLiteral("checks a backup, then puts its banks back"), runRestore });

} // namespace
