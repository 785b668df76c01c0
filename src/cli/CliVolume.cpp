#include "Cli.h"

#include <QFileInfo>

namespace cli {

std::optional<QString> resolveVolume(Context& ctx)
{
    if (ctx.volume) {
        if (!QFileInfo(*ctx.volume).isDir()) {
            err(QStringLiteral("%1 is not a folder").arg(*ctx.volume));
            return std::nullopt;
        }
        return QFileInfo(*ctx.volume).absoluteFilePath();
    }
    err(QStringLiteral("Please connect your Brumo+."));
    return std::nullopt;
}

} // namespace cli
