#include "OnlineLibraries.h"

#include <png.h>

namespace OnlineLibraries {

QStringList versions()
{
    return {
        // libplist tells its version only to the build.
        QStringLiteral("libplist %1").arg(QStringLiteral(BRUMO_PLIST_VERSION)),
        QStringLiteral("libpng %1").arg(QString::fromLatin1(png_get_libpng_ver(nullptr))),
    };
}

} // namespace OnlineLibraries
