/*
 * Prepares the user's folders and preferences once per application version and finds the resource
 * folders behind them. systemPaths() goes through writableResourceDir() to seedResourceDir(),
 * which fills the user's resource folder, and its result is what the constructor takes. That order
 * matters: isAppFirstRun() copies the logo out of the seeded folder, and when it runs the set-up
 * it puts the stored image version back to InitialImageVersion, the very value the seeding reads.
 */
#include "FirstRun.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

FirstRun::FirstRun(QSettings& settings, Paths paths)
    : m_settings(settings)
    , m_paths(std::move(paths))
{
}

bool FirstRun::isAppFirstRun()
{
    qCDebug(lcOnline) << "Documents folder:" << m_paths.documents;

    // Only a string equal to this version counts; a value of any other type is a stale one.
    const QVariant last = m_settings.value(LastRunVersionKey);
    if (last.typeId() == QMetaType::QString && last.toString() == AppVersion)
        return false;

    const QString productFolder = m_paths.documents + QLatin1Char('/') + ProductName;
    // A product folder that exists is left as it is, so the logo is copied only together with a
    // new folder.
    if (!QFileInfo::exists(productFolder)) {
        if (!QDir().mkpath(productFolder))
            qCDebug(lcOnline) << "cannot create" << productFolder;
        const QString shippedLogo = QStringLiteral("%1/device/Brumo+/Logo.png").arg(m_paths.resourceDir);
        const QString target = m_paths.documents + QStringLiteral("/Brumo+/Logo.Png");
        // QFile::copy never replaces an existing target, as the set-up wants.
        if (!QFile::copy(shippedLogo, target))
            qCDebug(lcOnline) << "cannot copy" << shippedLogo << "to" << target;
    }

    m_settings.setValue(DeviceArrayKey, QStringList { ProductName });
    m_settings.setValue(ImageVersionKey, InitialImageVersion);
    m_settings.setValue(LastRunVersionKey, AppVersion);
    m_settings.sync();
    return true;
}

FirstRun::Paths FirstRun::systemPaths(const QSettings& settings)
{
    Paths p;
    p.documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // "/home/x//" loses both slashes, while the size test keeps a bare "/" from becoming empty.
    while (p.documents.size() > 1 && p.documents.endsWith(QLatin1Char('/')))
        p.documents.chop(1);
    p.resourceDir = writableResourceDir(settings);
    return p;
}

QString FirstRun::shippedResourceDir()
{
    const QString env = qEnvironmentVariable("BRUMO_RESOURCE_DIR");
    if (!env.isEmpty())
        return env;
    if (QCoreApplication::instance()) {
        const QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/brumo");
        // Only a share folder that holds device/ counts as an installation; otherwise the search
        // falls through to the source tree.
        if (QFileInfo::exists(installed + QStringLiteral("/device")))
            return QDir::cleanPath(installed);
    }
    return QStringLiteral(BRUMO_SOURCE_RESOURCES);
}

QString FirstRun::writableResourceDir(const QSettings& settings)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QVariant held = settings.value(ImageVersionKey);
    // A stored version that is not a string is passed on as none held. A failed seeding is only
    // logged, and the caller gets the path either way.
    if (!seedResourceDir(shippedResourceDir(), dir, held.typeId() == QMetaType::QString ? held.toString() : QString()))
        qCWarning(lcOnline) << "could not seed the resource directory" << dir;
    return dir;
}

bool FirstRun::seedResourceDir(const QString& shipped, const QString& writable, const QString& heldImageVersion)
{
    // Compared as the manifest check compares versions: by their first code unit.
    const bool logoWasDownloaded = !heldImageVersion.isEmpty() && heldImageVersion.at(0) > InitialImageVersion.at(0);
    const QDir source(shipped + QStringLiteral("/device"));
    if (!source.exists()) {
        qCWarning(lcOnline) << "no shipped device folder at" << source.path();
        return false;
    }
    bool ok = QDir().mkpath(writable + QStringLiteral("/device"));
    QDirIterator it(source.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString to = writable + QStringLiteral("/device/") + source.relativeFilePath(from);
        if (QFileInfo::exists(to))
            continue;
        const QString relative = source.relativeFilePath(from);
        // With "B" held, which is above "@", "Brumo+/Logo.png" has one slash and is skipped; a
        // Logo.png directly under device/ has none and is copied.
        if (logoWasDownloaded && relative.count(QLatin1Char('/')) == 1
            && relative.endsWith(QLatin1String("/Logo.png"))) {
            qCDebug(lcOnline) << "not seeding" << to << "- image version" << heldImageVersion << "is held";
            continue;
        }
        if (!QDir().mkpath(QFileInfo(to).path()) || !QFile::copy(from, to)) {
            qCWarning(lcOnline) << "cannot seed" << to;
            // The loop goes on after a failure, so the other files still arrive; a later call
            // tries again whatever is missing.
            ok = false;
            continue;
        }
        // Shipped files may be read-only; the copies are ours to replace by later downloads.
        QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::WriteOwner);
    }
    return ok;
}
