#include "SharedModule.h"

#include <QByteArray>
#include <dlfcn.h>

namespace SharedModule {

bool load(const QString& fileName, QString* error)
{
    // dlopen searches the run path of the object that calls it: this code is linked into the
    // program, so it is the program's. A name with a slash would be taken as a path instead.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/'))) {
        if (error)
            *error = QStringLiteral("%1 is not the name of a module").arg(fileName);
        return false;
    }
    const QByteArray name = fileName.toLocal8Bit();
    // RTLD_LOCAL: the module's own copies of the floors stay its own and never stand in for
    // the program's.
    if (::dlopen(name.constData(), RTLD_NOW | RTLD_LOCAL) != nullptr)
        return true;
    if (error) {
        const char* reason = ::dlerror();
        *error = reason ? QString::fromLocal8Bit(reason) : QStringLiteral("%1 could not be loaded").arg(fileName);
    }
    return false;
}

} // namespace SharedModule
