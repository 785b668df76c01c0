#pragma once

#include "DiskWatcher.h"

// A disk watch that never reports a disk: the window runs without any pedal.
class NullDiskWatcher : public DiskWatcher {
public:
    using DiskWatcher::DiskWatcher;
    void start() override { }
    QVariantMap describe(const QString&) const override { return {}; }
};
