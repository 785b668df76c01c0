#pragma once

#include "SimPedalVolume.h"
#include "platform/DiskWatcher.h"

// The demo pedal's disk: reports the simulated volume as a disk that is present at start
// (creating the volume folder on first use). unplug() and plug() act like pulling the pedal's
// cable and putting it back.
class SimDiskWatcher : public DiskWatcher {
    Q_OBJECT
public:
    explicit SimDiskWatcher(SimPedalVolume volume = SimPedalVolume(), QObject* parent = nullptr);

    void start() override;
    QVariantMap describe(const QString& bsdName) const override;

    const SimPedalVolume& volume() const { return m_volume; }
    bool isPlugged() const { return m_plugged; }

    // Before start() these only set whether the pedal is found present.
    void plug();
    void unplug();

private:
    SimPedalVolume m_volume;
    bool m_started = false;
    bool m_plugged = true;
    bool m_available = false; // the volume folder exists
};
