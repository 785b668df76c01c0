#pragma once

#include "FirmwareExchange.h"
#include "FirmwareImage.h"
#include "platform/Dialogs.h"
#include "platform/ModalGate.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <optional>

class ConnectionState;
class Dialogs;
class NotificationCenter;

// Told of the pedal's HID interface coming and going.
class UsbHIDDelegate {
public:
    virtual ~UsbHIDDelegate() = default;
    virtual void usbhidDidMatch() { }
    virtual void usbhidDidRemove() { }
};

// The HID link to the pedal and the window's side of a firmware update: the file prompt and
// panel, the messages of the exchange and its notifications. The exchange itself is the core
// FirmwareExchange; this class is the flow around it.
//
// One instance at a time: whoever makes a UsbHID makes the shared one (the device view, once),
// and sharedManager() reaches it.
//
// HID events wait while a message box or the file panel of this link is open, as they would
// on a platform whose modal boxes stop the main run loop: arrivals, removals and input reports
// that come in meanwhile are handled after it closes, one at a time and in the order they
// came.
//
// Notifications: updateBarProgress after each data frame sent in answer to an acknowledgement;
// removeBarProgressIndicator once the verdict's box is closed; updateFirmwareVersionOrselialNo
// for each hardware-information reply (an empty firmwareString when the version byte is no
// text).
class UsbHID : public QObject {
    Q_OBJECT
public:
    UsbHID(
        HidLink& link, ConnectionState& state, Dialogs& dialogs, NotificationCenter* center, QObject* parent = nullptr);
    ~UsbHID() override;

    // The instance made last that still exists; nullptr before the device view made one.
    static UsbHID* sharedManager();

    // Sends one report to the current device. Dropped silently without one; a report the
    // system refuses shows "Please reconnect the device and try again." (title "Error").
    void senddata(const QByteArray& report);

    // The Upgrade button's tested start: the pedal claimed, prompt, panel, checks, then the
    // start command.
    void EraseFirmWare();

    // The window's one owner of "the pedal is busy". An update claims it before it asks
    // anything (the Upgrade button, or the pedal asking for its payload) and holds it until its
    // end, so no other work on the pedal starts meanwhile; while other work holds it, the update
    // does not start and the person is told why. claim answers why not (empty: granted);
    // release follows a claim that ends without an update, or the update's end. Unset: always
    // granted.
    struct PedalGate {
        std::function<QString()> claim;
        std::function<void()> release;
    };
    void setPedalGate(PedalGate gate) { m_gate = std::move(gate); }
    // From the claim to the end of the update, or to the end of a start that did not happen.
    bool holdsPedal() const { return m_claimed; }

    void sendUpdateFirmwareCommand() { m_exchange.sendUpdateFirmwareCommand(); }
    void EstablishCommunication() { m_exchange.EstablishCommunication(); }
    void queryHardwareCommand() { m_exchange.queryHardwareCommand(); }
    void sendFirmwareBinNSdata() { m_exchange.sendFirmwareBinNSdata(); }
    void GetDataSuccessfullyUpdateFirmware() { m_exchange.GetDataSuccessfullyUpdateFirmware(); }
    void UpdateFWM(qint32 index) { m_exchange.UpdateFWM(index); }
    void CRCCheck() { m_exchange.CRCCheck(); }

    const std::optional<QString>& getDeviceRef() const { return m_exchange.getDeviceRef(); }
    void setDeviceRef(const std::optional<QString>& path) { m_exchange.setDeviceRef(path); }
    qint32 getnowNum() const { return m_exchange.getnowNum(); }
    void setnowNum(qint32 n) { m_exchange.setnowNum(n); }
    bool getisOne() const { return m_exchange.getisOne(); }
    void setisOne(bool armed) { m_exchange.setisOne(armed); }
    const QByteArray& updataWFBin() const { return m_exchange.updataWFBin(); }
    const QList<QByteArray>& arrayDataUpdate() const { return m_exchange.arrayDataUpdate(); }
    const QString& currentOpenError() const { return m_exchange.currentOpenError(); }
    HidLink& getManageRef() const { return m_exchange.link(); }

    UsbHIDDelegate* delegateHid() const { return m_delegate; }
    void setDelegateHid(UsbHIDDelegate* delegate) { m_delegate = delegate; }

    FirmwareExchange& exchange() { return m_exchange; }
    // True while a box or the panel of this link holds HID events back.
    bool isHoldingEvents() const { return m_holds > 0; }
    // From the start command until the verdict's box is closed, or until the pedal has left for
    // good: the window keeps everything else off the pedal meanwhile.
    bool isUpdateRunning() const { return m_running; }

    // A pedal leaves the bus on the start command and comes back in its updater; one whose HID
    // interface stays away longer than it may take to restart (the updater's own allowance,
    // FirmwareUpdater::kRestartTimeoutMs) has been unplugged: the update ends without a verdict,
    // so the window is not locked for a pedal that is gone.
    static constexpr int kReturnTimeoutMs = 30000;
    void setReturnTimeoutMs(int ms) { m_returnTimeoutMs = ms; }

signals:
    void updateRunningChanged(bool running);
    // The pedal verified every byte; sent before the box that says so, so a progress line can
    // stand at 100 % while the user reads it.
    void updatePassed();

public:
    static const QString kPromptTitle; // "Update Firmware"
    static const QString kPromptText; // "Please select the firmware file to upgrade."
    static const QString kSuccessMessage; // "Firmware update successful."
    static const QString kReconnectMessage; // "Please reconnect the device and try again."

private:
    // Runs a HID event now, or after the box or panel that is open closes.
    void dispatch(std::function<void()> event);
    void drain();
    void hold();
    void release();
    void showMessage(const QString& title, const QString& text, const QString& cause = {},
        Dialogs::Style style = Dialogs::Style::Warning);
    // The prompt and the panel; `picked` gets the chosen path. Returns with events held until
    // the panel has answered.
    void pickFile(std::function<void(const QString& path)> picked);
    // pickFile, then the image checks; `accepted` gets the payload of a compatible image.
    void pickImage(std::function<void(const QByteArray& payload)> accepted);
    // The pedal asked for a payload and none is stored.
    void pickUntested();
    void verdict(bool passed);
    void setRunning(bool running);
    void pedalLeftForGood();
    // Claims the pedal through the gate; false, with the person told why, while other work
    // holds it.
    bool claimPedal();
    // Lets the pedal go unless an update runs.
    void releaseIdleClaim();

    FirmwareExchange m_exchange;
    Dialogs& m_dialogs;
    NotificationCenter* m_center;
    UsbHIDDelegate* m_delegate = nullptr;

    std::deque<std::function<void()>> m_pending;
    int m_holds = 0;
    bool m_draining = false;
    bool m_running = false;
    PedalGate m_gate;
    bool m_claimed = false;
    QTimer m_away; // runs while the pedal is gone during an update
    int m_returnTimeoutMs = kReturnTimeoutMs;
    // The firmware panel stops the main thread's other work, as a box does.
    std::optional<ModalGate::Raised> m_panelOpen;
};
