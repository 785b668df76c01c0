// brumoctl swap BANK BANK, copy BANK BANK: loops, records and block maps between banks.
#include "CliLibrary.h"

namespace {

// Both commands check that two banks were given and leave the rest to cli::runLibrary, which
// receives the message for a failure and a lambda making the one BankLibrary call. The bank codes
// are passed on unchecked here.
int runSwap(cli::Context& ctx)
{
    if (ctx.args.size() != 2)
        return cli::usage(QStringLiteral("swap needs two banks"));
    const QString a = ctx.args.at(0);
    const QString b = ctx.args.at(1);
    return cli::runLibrary(
        ctx, BankLibrary::kSwapFailedMessage, [&](const QString& root, const BankLibrary::Options& options) {
            return BankLibrary::swap(root, a, b, options);
        });
}

// The order of the arguments matters, unlike in a swap: the first bank is the source and the
// second is the one overwritten.
int runCopy(cli::Context& ctx)
{
    if (ctx.args.size() != 2)
        return cli::usage(QStringLiteral("copy needs BANK and BANK"));
    const QString from = ctx.args.at(0);
    const QString to = ctx.args.at(1);
    return cli::runLibrary(
        ctx, BankLibrary::kCopyFailedMessage, [&](const QString& root, const BankLibrary::Options& options) {
            return BankLibrary::copy(root, from, to, options);
        });
}

const cli::Registrar swapRegistrar({ QStringLiteral("swap"), QStringLiteral("swap BANK BANK"),
    QStringLiteral("exchanges the loops of two banks"), runSwap });
const cli::Registrar copyRegistrar({ QStringLiteral("copy"), QStringLiteral("copy BANK BANK"),
    QStringLiteral("copies a bank's loop onto another bank"), runCopy });

} // namespace
