#include "UsbHID.h"

#include "FirmwareUpdater.h"
#include "device/ConnectionState.h"
#include "formats/PedalIdentity.h"
#include "platform/Dialogs.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/XYAlert.h"

#include <QDir>
#include <QMutex>

const QString UsbHID::kPromptTitle = QStringLiteral("Update Firmware");
const QString UsbHID::kPromptText = QStringLiteral("Please select the firmware file to upgrade.");
const QString UsbHID::kSuccessMessage = QStringLiteral("Firmware update successful.");
const QString UsbHID::kReconnectMessage = QStringLiteral("Please reconnect the device and try again.");

namespace {

QMutex& sharedLock()
{
    static QMutex lock;
    return lock;
}

UsbHID*& sharedSlot()
{
    static UsbHID* shared = nullptr;
    return shared;
}

} // namespace

UsbHID::UsbHID(HidLink& link, ConnectionState& state, Dialogs& dialogs, NotificationCenter* center, QObject* parent)
    : QObject(parent)
    , m_exchange(link, state)
    , m_dialogs(dialogs)
    , m_center(center)
{
    {
        QMutexLocker locker(&sharedLock());
        sharedSlot() = this;
    }

    static_assert(kReturnTimeoutMs == FirmwareUpdater::kRestartTimeoutMs);
    m_away.setSingleShot(true);
    // Through the queue: an arrival that waits behind a box is seen before the pedal is given up.
    connect(&m_away, &QTimer::timeout, this, [this] { dispatch([this] { pedalLeftForGood(); }); });

    connect(&link, &HidLink::deviceArrived, this, [this](const HidDevice& device) {
        dispatch([this, device] {
            m_away.stop();
            m_exchange.deviceArrived(device);
            if (m_delegate)
                m_delegate->usbhidDidMatch();
        });
    });
    connect(&link, &HidLink::deviceRemoved, this, [this](const HidDevice& device) {
        dispatch([this, device] {
            m_exchange.deviceRemoved(device);
            if (m_running)
                m_away.start(m_returnTimeoutMs);
            if (m_delegate)
                m_delegate->usbhidDidRemove();
        });
    });
    connect(&link, &HidLink::inputReport, this, [this](const QString&, const QByteArray& report) {
        dispatch([this, report] { m_exchange.handleInputReport(report); });
    });

    // An interface the user may not open refuses every report: its open error says how to get
    // the permission.
    connect(&m_exchange, &FirmwareExchange::sendRefused, this,
        [this] { showMessage(QStringLiteral("Error"), kReconnectMessage, m_exchange.currentOpenError()); });
    connect(&m_exchange, &FirmwareExchange::updateRefused, this, [this](const QString& holder) {
        showMessage(
            QString(), FirmwareImage::kFailedMessage, holder + QLatin1Char(' ') + FirmwareImage::kPedalNotTouched);
    });
    connect(&m_exchange, &FirmwareExchange::payloadNeeded, this, &UsbHID::pickUntested);
    connect(&m_exchange, &FirmwareExchange::updateResumed, this, [this] { setRunning(true); });
    connect(&m_exchange, &FirmwareExchange::emptyPayload, this,
        [this] { showMessage(QString(), FirmwareImage::kFailedMessage); });
    connect(&m_exchange, &FirmwareExchange::verdict, this, &UsbHID::verdict);
    connect(&m_exchange, &FirmwareExchange::progress, this, [this](int index, int total) {
        if (m_center)
            emit m_center->updateBarProgress(index, total);
    });
    connect(
        &m_exchange, &FirmwareExchange::hardwareInformation, this, [this](const FirmwareFrames::HardwareInfo& info) {
            if (m_center)
                emit m_center->updateFirmwareVersionOrselialNo(
                    info.firmwareString.value_or(QString()), info.SelialNoString);
        });

    // Without the HID service the link never reports a device and every send is dropped.
    if (!link.start(PedalIdentity::kHidManufacturer))
        qCInfo(lcHid) << "the HID service cannot be used: no firmware update is possible";
}

UsbHID::~UsbHID()
{
    QMutexLocker locker(&sharedLock());
    if (sharedSlot() == this)
        sharedSlot() = nullptr;
}

UsbHID* UsbHID::sharedManager()
{
    QMutexLocker locker(&sharedLock());
    return sharedSlot();
}

void UsbHID::senddata(const QByteArray& report)
{
    m_exchange.senddata(report);
}

void UsbHID::dispatch(std::function<void()> event)
{
    // Any message box of the application holds HID events back until it closes (the gate);
    // this link's own prompt, panel and verdict box hold them too, panels included (m_holds).
    m_dialogs.modalGate().run([this, event = std::move(event)]() mutable {
        m_pending.push_back(std::move(event));
        drain();
    });
}

void UsbHID::drain()
{
    if (m_draining || m_holds > 0)
        return;
    m_draining = true;
    while (!m_pending.empty() && m_holds == 0) {
        auto next = std::move(m_pending.front());
        m_pending.pop_front();
        next();
    }
    m_draining = false;
}

void UsbHID::hold()
{
    ++m_holds;
}

void UsbHID::release()
{
    if (m_holds > 0 && --m_holds == 0)
        drain();
}

void UsbHID::showMessage(const QString& title, const QString& text, const QString& cause, Dialogs::Style style)
{
    hold();
    Dialogs::Alert alert = XYAlert::alertFor(title, text);
    alert.style = style;
    alert.detailText = cause;
    m_dialogs.runAlert(alert);
    release();
}

void UsbHID::pickFile(std::function<void(const QString& path)> picked)
{
    hold();
    Dialogs::Alert prompt;
    prompt.style = Dialogs::Style::Warning;
    prompt.messageText = kPromptTitle;
    prompt.informativeText = kPromptText;
    // Cancel, the answer of Escape and of closing the box, ends the upgrade before the panel.
    prompt.buttons = { QStringLiteral("OK"), QStringLiteral("Cancel") };
    if (m_dialogs.runAlert(prompt) != 0) {
        release();
        releaseIdleClaim();
        return;
    }
    Dialogs::OpenPanel panel;
    panel.filters = { Dialogs::FileFilter { QStringLiteral("bin"), { QStringLiteral("bin") } } };
    panel.canChooseDirectories = true;
    panel.directory = QDir::homePath();
    panel.firmware = true;
    m_panelOpen.emplace(m_dialogs.modalGate());
    m_dialogs.beginOpenPanel(panel, [this, picked = std::move(picked)](bool ok, const QString& path) {
        if (ok)
            picked(path);
        m_panelOpen.reset();
        release();
        // A file refused, a start refused, or no pedal to send to: nothing holds the pedal.
        releaseIdleClaim();
    });
}

void UsbHID::pickImage(std::function<void(const QByteArray& payload)> accepted)
{
    // Both ways a file reaches the pedal get the same checks, so nothing unchecked is sent.
    pickFile([this, accepted = std::move(accepted)](const QString& path) {
        const FirmwareImage::Result image = FirmwareImage::load(path);
        if (image.verdict != FirmwareImage::Verdict::Compatible) {
            qCInfo(lcHid) << "firmware file refused:" << image.detail;
            // The headline names the cause, so "try again" is never all the user learns.
            showMessage(image.headline, FirmwareImage::messageFor(image.verdict),
                image.detail + QLatin1Char(' ') + FirmwareImage::kPedalNotTouched);
            return;
        }
        accepted(image.payload);
    });
}

void UsbHID::EraseFirmWare()
{
    if (!claimPedal())
        return;
    pickImage([this](const QByteArray& payload) {
        m_exchange.setUpdataWFBin(payload);
        m_exchange.sendUpdateFirmwareCommand();
        setRunning(m_exchange.isUpdating());
    });
}

void UsbHID::pickUntested()
{
    // The pedal waits for its payload: the file picked now is checked like the Upgrade button's.
    if (!claimPedal())
        return;
    pickImage([this](const QByteArray& payload) {
        m_exchange.providePayload(payload);
        // The pedal takes its payload from here to its verdict: an update like the Upgrade
        // button's.
        if (!m_exchange.arrayDataUpdate().isEmpty())
            setRunning(true);
    });
}

bool UsbHID::claimPedal()
{
    if (m_claimed)
        return true;
    if (m_gate.claim) {
        if (const QString refused = m_gate.claim(); !refused.isEmpty()) {
            qCInfo(lcHid).noquote() << "firmware update not started:" << refused;
            showMessage(QString(), refused,
                QStringLiteral("Wait until it has finished, then choose Upgrade again. %1")
                    .arg(FirmwareImage::kPedalNotTouched));
            return false;
        }
    }
    m_claimed = true;
    return true;
}

void UsbHID::releaseIdleClaim()
{
    if (!m_claimed || m_running)
        return;
    m_claimed = false;
    if (m_gate.release)
        m_gate.release();
}

void UsbHID::verdict(bool passed)
{
    if (passed) {
        emit updatePassed();
        // Good news is no warning.
        showMessage(QString(), kSuccessMessage, {}, Dialogs::Style::Informational);
    } else {
        showMessage(QString(), FirmwareImage::kFailedMessage);
    }
    // Only now: until the user has read the verdict the pedal may still be restarting.
    setRunning(false);
    if (m_center)
        emit m_center->removeBarProgressIndicator();
}

void UsbHID::pedalLeftForGood()
{
    if (!m_running || m_exchange.getDeviceRef())
        return;
    qCInfo(lcHid) << "the pedal left during the firmware update and did not come back within" << m_returnTimeoutMs
                  << "ms: update given up";
    m_exchange.abandonUpdate();
    setRunning(false);
    if (m_center)
        emit m_center->removeBarProgressIndicator();
    showMessage(QString(), FirmwareImage::kFailedMessage,
        QStringLiteral("The pedal left during the update and did not come back within %1 seconds, so its firmware "
                       "may be incomplete. Plug it in again and run the update again.")
            .arg(m_returnTimeoutMs / 1000));
}

void UsbHID::setRunning(bool running)
{
    if (!running)
        m_away.stop();
    if (m_running == running)
        return;
    // An update the pedal resumed on its own was not claimed by a button: it holds the pedal
    // now. Another holder cannot stop a pedal that already takes its payload; it is logged.
    if (running && !m_claimed && m_gate.claim) {
        if (const QString refused = m_gate.claim(); !refused.isEmpty())
            qCWarning(lcHid).noquote() << "a firmware update resumed while the pedal was held:" << refused;
        else
            m_claimed = true;
    } else if (running) {
        m_claimed = true;
    }
    m_running = running;
    emit updateRunningChanged(running);
    if (!running)
        releaseIdleClaim();
}
