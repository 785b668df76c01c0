#pragma once

#include "platform/DiskWatcher.h"

#include <QString>
#include <QVariantMap>

// The demo pedal's volume: a folder that holds what a Brumo+ keeps on its USB volume (the
// eleven bank folders, track records, block maps and loops in the pedal's audio format).
// It is created on first use with a few short loops of our own and then left to the user:
// imports, renames and exports in the demo change it like a real pedal.
class SimPedalVolume {
public:
    static const QString kLabel; // "BRUMO"
    static const QString kVendor; // "VARNOK"
    static const QString kModel; // "Brumo+"
    static const QString kUuid;
    static const QString kDiskName; // the disk name the simulated watcher reports

    // The volume in `root`; by default defaultRoot().
    explicit SimPedalVolume(QString root = defaultRoot());

    // "<cache location>/demo-pedal", for example ~/.cache/VARNOK/Brumo/demo-pedal.
    static QString defaultRoot();

    const QString& root() const { return m_root; }

    // Creates the volume when its folder does not exist yet. The folder appears complete or
    // not at all: it is built beside the root and renamed into place. An existing folder is
    // left as it is. On failure returns false and says why in `error`.
    bool ensureCreated(QString* error = nullptr) const;

    // The description the simulated disk watcher reports for this volume.
    QVariantMap description() const;
    Disk disk() const { return { kDiskName, description() }; }

    struct DemoLoop {
        int bank;
        QString name;
        int frames;
    };
    // The loops a new volume gets, by bank.
    static QList<DemoLoop> demoLoops();

    // The pedal's WAV file (32-bit signed PCM, mono, 44.1 kHz, 44-byte header) of `samples`
    // (full scale +-1.0); empty with `error` set when it cannot be made.
    static QByteArray pedalWav(const std::vector<float>& samples, QString* error = nullptr);

private:
    bool populate(const QString& folder, QString* error) const;

    QString m_root;
};
