#include "SharedModule.h"

#include <QByteArray>
#include <dlfcn.h>

namespace SharedModule {

bool load(const QString& path, QString* error)
{
    if (!path.startsWith(QLatin1Char('/'))) {
        if (error)
            *error = QStringLiteral("%1 is not the full path of a module").arg(path);
        return false;
    }
    const QByteArray name = path.toLocal8Bit();
    // RTLD_LOCAL: the module's own copies of the floors stay its own and never stand in for
    // the program's.
    if (::dlopen(name.constData(), RTLD_NOW | RTLD_LOCAL) != nullptr)
        return true;
    if (error) {
        const char* reason = ::dlerror();
        *error = reason ? QString::fromLocal8Bit(reason) : QStringLiteral("%1 could not be loaded").arg(path);
    }
    return false;
}

} // namespace SharedModule
