#pragma once

#include <QObject>

class BrumoDeviceView;
class LoadedBankWatch;

// What the window adds around the device view's own flows: it follows the playing bank
// through rescans. Made once the device view is set up, and a child of it.
class DeviceViewCompanions : public QObject {
    Q_OBJECT
public:
    explicit DeviceViewCompanions(BrumoDeviceView& view);

    // The companions of a set-up view; nullptr when none were made.
    static DeviceViewCompanions* of(const BrumoDeviceView& view);

    LoadedBankWatch* loadedBankWatch() const { return m_loadedBankWatch; }

private:
    BrumoDeviceView& m_view;
    LoadedBankWatch* m_loadedBankWatch = nullptr;
};
