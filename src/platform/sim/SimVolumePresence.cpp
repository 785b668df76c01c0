/*
 * Follows whether a folder exists by watching a folder above it. Each change there restarts a
 * single-shot timer, so a burst of changes leads to one judge() call after things settle, and
 * presenceChanged is emitted only if the answer differs from the last one.
 */
#include "SimVolumePresence.h"

#include "platform/Logging.h"

#include <QDir>
#include <QFileInfo>

SimVolumePresence::SimVolumePresence(QString root, QObject* parent)
    : QObject(parent)
    , m_root(QDir::cleanPath(QFileInfo(root).absoluteFilePath()))
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_settle, &QTimer::timeout, this, &SimVolumePresence::judge);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { m_settle.start(); });
    m_present = folderAt(m_root);
    watchNearest();
}

bool SimVolumePresence::folderAt(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

void SimVolumePresence::watchNearest()
{
    // The parent tells of the root coming and going; while the parent is missing, the nearest
    // folder above tells of the parent coming back.
    QString folder = QFileInfo(m_root).absolutePath();
    while (!QFileInfo(folder).isDir()) {
        const QString up = QFileInfo(folder).absolutePath();
        if (up == folder)
            break;
        folder = up;
    }
    const QStringList watched = m_watcher.directories();
    if (watched == QStringList { folder })
        return;
    if (!watched.isEmpty())
        m_watcher.removePaths(watched);
    if (!m_watcher.addPath(folder))
        qCWarning(lcDevice) << "cannot watch" << folder << "for the demo pedal's volume";
}

// Takes the current state as known without emitting presenceChanged, so a later judge() reports
// only what differs from it.
void SimVolumePresence::acknowledge()
{
    m_present = folderAt(m_root);
    watchNearest();
}

void SimVolumePresence::judge()
{
    // The watch is moved before the folder is checked, so that a change just after the check still
    // triggers another round.
    watchNearest();
    const bool present = folderAt(m_root);
    if (present == m_present)
        return;
    m_present = present;
    qCInfo(lcDevice) << "demo pedal volume" << m_root << (present ? "is back" : "is gone");
    emit presenceChanged(present);
}
