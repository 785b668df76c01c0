/*
 * Walks the argument list once and cuts out each --normalize with its value, so that what remains
 * holds the other arguments in their order. Given twice, the last value wins.
 */
#include "NormalizeOption.h"

#include "Cli.h"
#include "transfer/TransferCore.h"

#include <cmath>

namespace cli {

bool takeNormalizeOption(QStringList& args, std::optional<double>& target)
{
    const QString option = QStringLiteral("--normalize");
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString value;
        if (args.at(i) == option) {
            if (i + 1 >= args.size()) {
                usage(QStringLiteral("--normalize needs a loudness in LUFS"));
                return false;
            }
            value = args.at(i + 1);
            args.remove(i, 2);
        } else if (args.at(i).startsWith(option + QLatin1Char('='))) {
            value = args.at(i).mid(option.size() + 1);
            args.remove(i);
        } else {
            continue;
        }
        bool ok = false;
        const double lufs = value.toDouble(&ok);
        if (!ok || !std::isfinite(lufs) || lufs < TransferCore::kMinNormalizeLufs
            || lufs > TransferCore::kMaxNormalizeLufs) {
            usage(QStringLiteral("--normalize takes a loudness from %1 to %2 LUFS, not %3")
                      .arg(TransferCore::kMinNormalizeLufs)
                      .arg(TransferCore::kMaxNormalizeLufs)
                      .arg(value));
            return false;
        }
        target = lufs;
        // The removal moved the next argument into slot i; stepping back keeps the loop from
        // skipping it.
        --i;
    }
    return true;
}

} // namespace cli
