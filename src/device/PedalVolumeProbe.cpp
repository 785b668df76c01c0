/*
 * Mirrors the watcher's reports into a list of pedal volumes and lets a caller block until
 * something has happened. Appearances and description changes pass through update(),
 * disappearances through remove(). Both waits run a nested event loop that a watcher signal or a
 * timer ends. run() comes first, since it starts the watcher.
 */
#include "PedalVolumeProbe.h"

#include "VolumeDetector.h"

#include <QEventLoop>
#include <QTimer>

PedalVolumeProbe::PedalVolumeProbe(DiskWatcher& watcher, QStringList supportedModels, QObject* parent)
    : QObject(parent)
    , m_watcher(watcher)
    , m_models(std::move(supportedModels))
{
    connect(&m_watcher, &DiskWatcher::diskAppeared, this, &PedalVolumeProbe::update);
    connect(&m_watcher, &DiskWatcher::diskDescriptionChanged, this, [this](const Disk& d) { update(d); });
    connect(&m_watcher, &DiskWatcher::diskDisappeared, this, [this](const Disk& d) { remove(d.bsdName); });
    connect(&m_watcher, &DiskWatcher::ready, this, [this] { m_ready = true; });
}

bool PedalVolumeProbe::run(int timeoutMs)
{
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto done = connect(&m_watcher, &DiskWatcher::ready, &loop, &QEventLoop::quit);
    m_watcher.start();
    // If ready arrives during start(), the quit comes before the loop runs and has no effect. The
    // flag catches that case.
    if (!m_ready) {
        timeout.start(timeoutMs);
        loop.exec();
    }
    disconnect(done);
    return m_ready;
}

std::optional<PedalVolumeProbe::Volume> PedalVolumeProbe::firstSupported() const
{
    for (const Volume& v : m_volumes)
        if (v.supported)
            return v;
    return std::nullopt;
}

QString PedalVolumeProbe::waitForMountPoint(const QString& disk, int timeoutMs)
{
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    // A disk that is not in the list counts as settled, so waiting for an unknown one returns
    // empty at once.
    auto settled = [this, &disk] {
        const Volume* v = find(disk);
        return !v || !v->mountPoint.isEmpty();
    };
    const auto check = [&] {
        if (settled())
            loop.quit();
    };
    // Qt calls slots in the order they were connected, so the constructor's handlers have already
    // updated the list when this check reads it.
    const auto c1 = connect(&m_watcher, &DiskWatcher::diskDescriptionChanged, &loop, check);
    const auto c2 = connect(&m_watcher, &DiskWatcher::diskDisappeared, &loop, check);
    if (!settled()) {
        timeout.start(timeoutMs);
        loop.exec();
    }
    disconnect(c1);
    disconnect(c2);
    // Looked up again because the list may have changed while the loop ran.
    const Volume* v = find(disk);
    return v ? v->mountPoint : QString();
}

void PedalVolumeProbe::update(const Disk& disk)
{
    if (!VolumeDetector::isPedalVolume(disk.description)) {
        remove(disk.bsdName);
        return;
    }
    Volume v;
    v.disk = disk.bsdName;
    v.label = disk.description.value(DiskKeys::VolumeName).toString();
    v.uuid = disk.description.value(DiskKeys::VolumeUUID).toString();
    v.model = disk.description.value(DiskKeys::DeviceModel).toString();
    v.mountPoint = disk.description.value(DiskKeys::VolumePath).toString();
    // A missing model reads as empty text; testing for the key keeps it from matching an empty
    // item in the list.
    v.supported = disk.description.contains(DiskKeys::DeviceModel) && m_models.contains(v.model);
    // A disk already known is replaced in place, which keeps the order and avoids duplicates.
    for (Volume& known : m_volumes) {
        if (known.disk == v.disk) {
            known = v;
            return;
        }
    }
    m_volumes.append(v);
}

void PedalVolumeProbe::remove(const QString& disk)
{
    m_volumes.removeIf([&](const Volume& v) { return v.disk == disk; });
}

// The pointer is good only until the list next changes.
const PedalVolumeProbe::Volume* PedalVolumeProbe::find(const QString& disk) const
{
    for (const Volume& v : m_volumes)
        if (v.disk == disk)
            return &v;
    return nullptr;
}
