// brumoctl backup FILE, restore FILE [BANK...]: the whole pedal into one archive and back.
#include "CliLibrary.h"
#include "device/BankScan.h"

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

// What each bank of the backup would put on the pedal and what it replaces there, one line a
// bank, as the window's choice shows it. Only the archive's headers and small files are read.
int listRestore(cli::Context& ctx)
{
    if (ctx.args.size() != 2)
        return cli::usage(QStringLiteral("restore --list needs FILE"));
    const std::optional<QString> root = cli::resolveVolume(ctx);
    if (!root)
        return cli::Failed;
    BankLibrary::BackupContents contents;
    if (const BankLibrary::Result r = BankLibrary::listBackup(ctx.args.at(1), &contents); !r.ok()) {
        cli::err(BankLibrary::kRestoreFailedMessage + QLatin1Char('\n') + r.cause);
        return cli::Failed;
    }
    const std::vector<BrumoModel> banks = BankScan::scanVolume(*root).value_or(std::vector<BrumoModel>());
    for (const BankLibrary::BackupBank& bank : contents.banks) {
        BankLibrary::BankNow now;
        for (const BrumoModel& held : banks)
            if (held.FolderMusicName == bank.code && held.musicDicInfor)
                now = { true, held.infor.name().value_or(QString()) };
        cli::out(BankLibrary::restoreLine(bank, now));
    }
    return cli::Ok;
}

int runRestore(cli::Context& ctx)
{
    if (ctx.args.isEmpty())
        return cli::usage(QStringLiteral("restore needs FILE"));
    if (ctx.args.at(0) == QStringLiteral("--list"))
        return listRestore(ctx);
    const QString file = ctx.args.at(0);
    const QStringList banks = ctx.args.mid(1);
    return cli::runLibrary(
        ctx, BankLibrary::kRestoreFailedMessage, [&](const QString& root, const BankLibrary::Options& options) {
            return BankLibrary::restore(root, file, banks, options);
        });
}

const cli::Registrar backupRegistrar({ QStringLiteral("backup"), QStringLiteral("backup FILE"),
    QStringLiteral("backs up every bank into one archive (tar, or zip)"), runBackup });
const cli::Registrar restoreRegistrar({ QStringLiteral("restore"),
    QStringLiteral("restore FILE [BANK...] | restore --list FILE"),
    QStringLiteral("checks a backup, then puts its banks back; --list: what each bank would replace"), runRestore });

} // namespace
