/*
 * Turns disk events into connection state and into notices for the window and device view. Each
 * watcher signal becomes a queued step, which the modal gate and drainPending() run one at a time.
 * An appearing pedal volume may take over the connection state, and is then either announced or
 * answered with an alert. The current disk's name, shared by the handlers, decides whose later
 * changes and disappearance count.
 */
#include "VolumeDetector.h"

#include "AppSettings.h"
#include "ConnectionPresenter.h"
#include "ConnectionState.h"
#include "formats/PedalIdentity.h"
#include "platform/Dialogs.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/UrlOpener.h"

#include <QPointer>
#include <QSettings>

const QString VolumeDetector::kVendor = PedalIdentity::kVendor;

namespace {

// Keeps a missing or invalid value (none) apart from a text that is present but empty.
std::optional<QString> optionalText(const QVariantMap& description, const QString& key)
{
    const auto it = description.constFind(key);
    if (it == description.constEnd() || !it->isValid())
        return std::nullopt;
    return it->toString();
}

} // namespace

VolumeDetector::VolumeDetector(DiskWatcher& watcher, ConnectionState& state, NotificationCenter* center,
    Dialogs& dialogs, UrlOpener& urlOpener, QSettings& settings, ConnectionPresenter& presenter, QObject* parent)
    : QObject(parent)
    , m_watcher(watcher)
    , m_state(state)
    , m_center(center)
    , m_dialogs(dialogs)
    , m_urlOpener(urlOpener)
    , m_settings(settings)
    , m_presenter(presenter)
{
    // The centre is used without a null check further down, and this assertion is gone in release
    // builds, so callers must pass a real one.
    Q_ASSERT(m_center);
    // The disk is captured by value because the step can run after the signal's argument is gone.
    connect(&m_watcher, &DiskWatcher::diskAppeared, this,
        [this](const Disk& disk) { dispatch([this, disk] { diskAppeared(disk); }); });
    connect(&m_watcher, &DiskWatcher::diskDescriptionChanged, this, [this](const Disk& disk, const QStringList& keys) {
        dispatch([this, disk, keys] { diskDescriptionChanged(disk, keys); });
    });
    connect(&m_watcher, &DiskWatcher::diskDisappeared, this,
        [this](const Disk& disk) { dispatch([this, disk] { diskDisappeared(disk); }); });
}

void VolumeDetector::start()
{
    m_watcher.start();
}

bool VolumeDetector::isPedalVolume(const QVariantMap& description)
{
    const auto uuid = optionalText(description, DiskKeys::VolumeUUID);
    const auto vendor = optionalText(description, DiskKeys::DeviceVendor);
    // A disk without a volume UUID fails even when the vendor matches. The vendor is compared
    // whole, so a trailing space is enough to fail.
    return uuid && !uuid->isEmpty() && vendor && *vendor == kVendor;
}

void VolumeDetector::dispatch(std::function<void()> step)
{
    m_pending.push_back(std::move(step));
    // Any message box, not only the detector's own, holds the disk events back.
    m_dialogs.modalGate().run([self = QPointer<VolumeDetector>(this)] {
        // Should the gate run this after the detector is destroyed, the guarded pointer is null
        // and nothing happens.
        if (self)
            self->drainPending();
    });
}

void VolumeDetector::drainPending()
{
    // A step that opens a nested event loop can lead back here. The inner call leaves its step
    // queued, and the outer loop picks it up once the current step returns.
    if (m_busy)
        return;
    m_busy = true;
    while (!m_pending.empty()) {
        auto next = std::move(m_pending.front());
        m_pending.pop_front();
        next();
    }
    m_busy = false;
}

void VolumeDetector::diskAppeared(const Disk& disk)
{
    qCDebug(lcDevice) << "disk appeared:" << disk.bsdName;
    const QVariantMap& description = disk.description;
    if (!isPedalVolume(description))
        return;

    const auto model = optionalText(description, DiskKeys::DeviceModel);
    // The list is read anew for each disk. Without a list, or without a model, the volume counts
    // as unsupported.
    const auto models = AppSettings(m_settings).supportedModels();
    const bool supported = model && models && models->contains(*model);

    // A second VARNOK volume of a model we cannot serve must not take the connected pedal's
    // place: its banks, and every write to them, would silently move to the other volume.
    const bool pedalElsewhere
        = m_state.DidDconnectVolume() && !m_currentDisk.isEmpty() && m_currentDisk != disk.bsdName;
    // With a pedal connected on disk4, an unsupported volume on disk5 leaves the state alone,
    // while a supported one there takes it over. With no pedal connected, an unsupported volume is
    // described in the state too.
    if (supported || !pedalElsewhere) {
        m_state.setVolumeName(optionalText(description, DiskKeys::VolumeName));
        // Empty while the volume is not mounted; diskDescriptionChanged() fills it in when the
        // path arrives.
        m_state.setVolumeRoot(description.value(DiskKeys::VolumePath).toString());
        m_state.setVolumeUuid(optionalText(description, DiskKeys::VolumeUUID).value_or(QString()));
        m_state.setDADeviceModel(model);
        m_currentDisk = disk.bsdName;
    } else {
        qCInfo(lcDevice) << "unsupported model" << model.value_or(QString()) << "on" << disk.bsdName
                         << "- the connected pedal on" << m_currentDisk << "stays connected";
    }

    // The alert appears for any unsupported pedal volume, also when another pedal stays connected.
    if (!supported) {
        showIncompatibility();
        return;
    }

    // Raised after name, root and model are set, so what follows reads the new volume. The test
    // for a pedal elsewhere relies on this flag when the next disk appears.
    m_state.setDidDconnectVolume(true);
    qCInfo(lcDevice) << "pedal volume connected:" << m_state.volumeName().value_or(QString()) << "at"
                     << m_state.volumeRoot();
    m_presenter.deviceConnectionTips(
        m_state.DADeviceModel().value_or(QString()) + QStringLiteral(" successfully connected."));
    emit m_center->downloadPlist();
    m_presenter.setWindowTitle(model.value_or(QString()));
}

void VolumeDetector::showIncompatibility()
{
    Dialogs::Alert alert;
    alert.style = Dialogs::Style::Warning;
    alert.informativeText = QStringLiteral(
        "The current app version is not compatible with your device. Please update your app to the latest version.");
    alert.buttons = { QStringLiteral("Update") };
    // Index 0 is the single "Update" button; any other result opens nothing. Disk events that
    // arrive meanwhile wait in the queue, since this runs inside a step.
    if (m_dialogs.runAlert(alert) == 0) {
        const QUrl url = AppSettings(m_settings).supportPageUrl();
        qCInfo(lcDevice) << "opening the support page" << url;
        m_urlOpener.openUrl(url);
    }
}

void VolumeDetector::diskDescriptionChanged(const Disk& disk, const QStringList& changedKeys)
{
    const QVariantMap& description = disk.description;
    qCDebug(lcDevice) << "disk description changed:" << disk.bsdName << "at"
                      << description.value(DiskKeys::VolumePath).toString();
    // Changes on other disks are only logged.
    const bool current = !m_currentDisk.isEmpty() && disk.bsdName == m_currentDisk;
    for (const QString& key : changedKeys) {
        qCDebug(lcDevice) << "  " << key << "=" << description.value(key);
        if (!current)
            continue;
        // Only name and path are followed; UUID and model stay as they were when the disk
        // appeared. If the path key changes and has no value, the root becomes empty but the
        // connection stays.
        if (key == DiskKeys::VolumeName)
            m_state.setVolumeName(optionalText(description, DiskKeys::VolumeName));
        else if (key == DiskKeys::VolumePath)
            m_state.setVolumeRoot(description.value(DiskKeys::VolumePath).toString());
    }
}

void VolumeDetector::diskDisappeared(const Disk& disk)
{
    // An unsupported volume that the state describes passes this test as well, so its removal also
    // resets the state.
    if (m_currentDisk.isEmpty() || disk.bsdName != m_currentDisk) {
        qCDebug(lcDevice) << "disk disappeared:" << disk.bsdName << "(not the pedal's volume)";
        return;
    }

    // Taken before the state's model is emptied, because the closing message still names it.
    const QString model = m_state.DADeviceModel().value_or(QString());
    // Sent while the state still says connected; the logo and progress notices below go out after
    // it has been reset.
    emit m_center->CloseTime();
    m_presenter.setWindowTitle(QStringLiteral("NO Device"));
    m_state.setDADeviceModel(QString());
    m_state.setDidDconnectVolume(false);
    // With no current disk, the next pedal volume can take over the state, whatever its model.
    m_currentDisk.clear();
    emit m_center->updateLogoImage();
    m_presenter.deviceConnectionTips(model + QStringLiteral(" disconnected."));
    emit m_center->removeBarProgressIndicator();
    qCInfo(lcDevice) << "pedal volume disappeared:" << disk.bsdName;
}
