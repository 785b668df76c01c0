#pragma once

#include "firmware/UsbHID.h"

#include <QObject>
#include <functional>
#include <memory>

class ConnectionState;
class Dialogs;
class HidLink;
class NotificationCenter;
class QAbstractButton;

// The device view's firmware side: it owns the HID link (`hid`), answers the Upgrade button and
// asks the pedal for its version and serial number whenever its HID interface arrives, so the
// two fields fill without the user asking. The progress overlay and the two fields follow the
// notifications UsbHID posts.
class FirmwarePresenter : public QObject, public UsbHIDDelegate {
    Q_OBJECT
public:
    struct Wiring {
        HidLink* link = nullptr; // none: a link that never sees a device
        ConnectionState* state = nullptr;
        Dialogs* dialogs = nullptr;
        NotificationCenter* center = nullptr;
        std::function<void()> stopPlayback; // the transport's stop
    };

    explicit FirmwarePresenter(Wiring wiring, QObject* parent = nullptr);
    ~FirmwarePresenter() override;

    UsbHID* hid() const { return m_hid.get(); }

    // The Upgrade button: with the pedal's volume connected, playback stops and the firmware
    // file steps begin; otherwise "Please connect your Brumo+.".
    void UpgradeButtonAction();
    void connectButton(QAbstractButton* upgradeButton);

    void usbhidDidMatch() override;

private:
    Wiring m_wiring;
    std::unique_ptr<HidLink> m_ownLink;
    std::unique_ptr<UsbHID> m_hid;
};
