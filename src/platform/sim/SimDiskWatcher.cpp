#include "SimDiskWatcher.h"

#include "platform/Logging.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

SimDiskWatcher::SimDiskWatcher(SimPedalVolume volume, QObject* parent)
    : DiskWatcher(parent)
    , m_volume(std::move(volume))
{
}

void SimDiskWatcher::start()
{
    if (m_started)
        return;
    m_started = true;
    QString error;
    m_available = m_volume.ensureCreated(&error);
    if (!m_available)
        qCWarning(lcDevice) << "the demo pedal has no volume:" << error;
    m_presence = std::make_unique<SimVolumePresence>(m_volume.root());
    connect(m_presence.get(), &SimVolumePresence::presenceChanged, this, &SimDiskWatcher::folderPresence);
    // Like the system's disk service, the disks already present are reported from the event
    // loop, once the caller has finished setting up (the window exists, every observer too).
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_available && m_plugged)
                emit diskAppeared(m_volume.disk());
            emit ready();
        },
        Qt::QueuedConnection);
}

QVariantMap SimDiskWatcher::describe(const QString& bsdName) const
{
    if (bsdName != SimPedalVolume::kDiskName || !m_available || !m_plugged)
        return {};
    return m_volume.description();
}

void SimDiskWatcher::plug()
{
    if (m_plugged)
        return;
    m_plugged = true;
    if (m_started && m_available)
        emit diskAppeared(m_volume.disk());
}

void SimDiskWatcher::unplug()
{
    if (!m_plugged)
        return;
    m_plugged = false;
    if (m_started && m_available)
        emit diskDisappeared(m_volume.disk());
}

void SimDiskWatcher::folderPresence(bool present)
{
    if (present == m_available)
        return;
    m_available = present;
    if (!m_plugged)
        return;
    if (present)
        emit diskAppeared(m_volume.disk());
    else
        emit diskDisappeared(m_volume.disk());
}

void SimDiskWatcher::eject(const QString& bsdName, EjectDone done)
{
    auto answer = [this, done = std::move(done)](
                      const QString& error) { QTimer::singleShot(0, this, [done, error] { done(error); }); };
    if (bsdName != SimPedalVolume::kDiskName || !m_available || !m_plugged) {
        answer(QStringLiteral("Please connect your Brumo+."));
        return;
    }
    // Never over an earlier ejected volume: that one still holds the user's demo loops.
    const QString root = m_volume.root();
    QString aside = root + QStringLiteral(".ejected");
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = root + QStringLiteral(".ejected-%1").arg(n);
    if (!QDir().rename(root, aside)) {
        answer(QStringLiteral("The pedal could not be ejected: its volume could not be moved aside."));
        return;
    }
    m_ejectedTo = aside;
    qCInfo(lcDevice) << "demo pedal ejected to" << aside;
    // Told at once rather than when the folder watch notices, so the caller's answer finds the
    // disk gone already; the watch then finds nothing new.
    m_available = false;
    if (m_presence)
        m_presence->acknowledge();
    if (m_started)
        emit diskDisappeared(m_volume.disk());
    answer(QString());
}
