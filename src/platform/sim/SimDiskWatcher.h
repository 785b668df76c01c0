#pragma once

#include "SimPedalVolume.h"
#include "SimVolumePresence.h"
#include "platform/DiskWatcher.h"

#include <memory>

// The demo pedal's disk: reports the simulated volume as a disk that is present at start
// (creating the volume folder on first use). unplug() and plug() act like pulling the pedal's
// cable and putting it back. From start() on, the volume folder vanishing (deleted, renamed)
// is the disk disappearing, and its return the disk appearing (SimVolumePresence).
class SimDiskWatcher : public DiskWatcher {
    Q_OBJECT
public:
    explicit SimDiskWatcher(SimPedalVolume volume = SimPedalVolume(), QObject* parent = nullptr);

    void start() override;
    QVariantMap describe(const QString& bsdName) const override;
    // The demo's eject: the volume folder moves aside to "<root>.ejected" (numbered when that
    // is taken), so the disk leaves as when its folder is renamed; renaming it back plugs the
    // pedal in again.
    void eject(const QString& bsdName, EjectDone done) override;
    // Where eject() put the volume folder; empty before.
    const QString& ejectedTo() const { return m_ejectedTo; }

    const SimPedalVolume& volume() const { return m_volume; }
    // The volume folder is there (as last seen since start()).
    bool isAvailable() const { return m_available; }
    bool isPlugged() const { return m_plugged; }

    // Before start() these only set whether the pedal is found present.
    void plug();
    void unplug();

private:
    void folderPresence(bool present);

    SimPedalVolume m_volume;
    std::unique_ptr<SimVolumePresence> m_presence;
    bool m_started = false;
    bool m_plugged = true;
    bool m_available = false; // the volume folder exists
    QString m_ejectedTo;
};
