#include "BrumoDeviceView.h"

#include "ActionButtonPresets.h"
#include "BankTableColumns.h"
#include "DeviceLogo.h"
#include "DeviceViewCompanions.h"
#include "EmptyTableHint.h"
#include "FirmwarePresenter.h"
#include "ManifestPresenter.h"
#include "PedalBusyControls.h"
#include "PedalStateLine.h"
#include "TransferPopover.h"
#include "TransferTable.h"
#include "TransportControls.h"
#include "audio/Transport.h"
#include "device/AppSettings.h"
#include "device/ConnectionState.h"
#include "firmware/UsbHID.h"
#include "platform/Dialogs.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/NullAudioOutput.h"
#include "platform/Timer.h"
#include "ui/BankTableView.h"
#include "ui/MyCustomSlider.h"
#include "ui/NewBGColorButton.h"
#include "ui_BrumoDeviceView.h"

#include <QFile>
#include <QItemSelectionModel>
#include <QPainter>
#include <algorithm>

static void initBrumoResources()
{
    // The resources live in a static library; nothing else would pull them in.
    Q_INIT_RESOURCE(brumo);
}

BrumoDeviceView::Services::Services(const AppServices& app)
    : center(&app.center)
    , state(&app.state)
    , dialogs(&app.dialogs)
    , resourceDir(app.paths.resourceDir)
    , timers(&app.timers)
    , audioOutputs(app.audioOutputs)
    , backendLibraries(app.backendLibraries)
    , urlOpener(&app.urlOpener)
    , hidLink(&app.hidLink)
    , settings(&app.settings)
{
}

BrumoDeviceView::BrumoDeviceView(const AppServices& services, QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::BrumoDeviceView>())
    , m_services(services)
    , m_pedalWork(new PedalWork(this))
{
    initBrumoResources();
    ui->setupUi(this);
    m_progressOverlay = std::make_unique<FirmwareProgressOverlay>(*ui->transportLine);
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFile qss(QStringLiteral(":/brumo.qss"));
    if (qss.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromUtf8(qss.readAll()));
    else
        qCWarning(lcUi) << "style sheet missing from the resources";
    m_transportControls = std::make_unique<TransportControls>(TransportControls::Controls {
        ui->pauseButton, ui->stopButton, ui->slider, ui->label, ui->sliderVolume, ui->VolumeButton });

    m_emptyHint = std::make_unique<EmptyTableHint>(*ui->tableView, m_services.state);
    m_stateLine = std::make_unique<PedalStateLine>(*this, *ui->tableView);
    m_busy = new PedalBusyControls(*m_pedalWork, this);
    m_busy->setStatusLine([this](const QString& reason) { m_stateLine->setBusy(reason); });
    m_logo = std::make_unique<DeviceLogo>(*ui->LOGOImage, m_services.resourceDir);
    m_transferPopover = std::make_unique<TransferPopover>(*ui->tableView, m_services.center);
}

BrumoDeviceView::~BrumoDeviceView()
{
    // Holds let go as their owners go; nothing half torn down may hear of it.
    m_pedalWork->blockSignals(true);
}

DeviceViewControls BrumoDeviceView::controls()
{
    return { *this, *ui->tableView, *ui->pauseButton, *ui->stopButton, *ui->slider, *ui->label, *ui->sliderVolume,
        *ui->VolumeButton, *ui->importButton, *ui->exportButton, *ui->UpgradeButton };
}

BankTableView* BrumoDeviceView::tableView() const
{
    return ui->tableView;
}
QPushButton* BrumoDeviceView::pauseButton() const
{
    return ui->pauseButton;
}
QPushButton* BrumoDeviceView::stopButton() const
{
    return ui->stopButton;
}
MyCustomSlider* BrumoDeviceView::slider() const
{
    return ui->slider;
}
QLabel* BrumoDeviceView::label() const
{
    return ui->label;
}
MyCustomSlider* BrumoDeviceView::sliderVolume() const
{
    return ui->sliderVolume;
}
QPushButton* BrumoDeviceView::VolumeButton() const
{
    return ui->VolumeButton;
}
NewBGColorButton* BrumoDeviceView::importButton() const
{
    return ui->importButton;
}
NewBGColorButton* BrumoDeviceView::exportButton() const
{
    return ui->exportButton;
}
NewBGColorButton* BrumoDeviceView::UpgradeButton() const
{
    return ui->UpgradeButton;
}
QLineEdit* BrumoDeviceView::firmwareVersion() const
{
    return ui->firmwareVersion;
}
QLineEdit* BrumoDeviceView::serialNo() const
{
    return ui->serialNo;
}
UsbHID* BrumoDeviceView::hid() const
{
    return m_firmware ? m_firmware->hid() : nullptr;
}
Transport* BrumoDeviceView::transport() const
{
    return m_transportControls->transport();
}
int BrumoDeviceView::pauseButtonTag() const
{
    return m_transportControls->pauseButtonTag();
}
double BrumoDeviceView::sliderValue() const
{
    return m_transportControls->sliderValue();
}
QLabel* BrumoDeviceView::LOGOImage() const
{
    return ui->LOGOImage;
}
QToolButton* BrumoDeviceView::ejectButton() const
{
    return ui->ejectButton;
}

void BrumoDeviceView::setViewInformartion()
{
    if (m_setUp)
        return;
    m_setUp = true;
    Q_ASSERT(m_services.state && m_services.dialogs && m_services.center);
    // Until a pedal is connected the generic logo stands in the logo view.
    m_logo->show(logoPathForModel(QString()));

    // 1. Observers. Direct connections: a post has run its handler before it returns.
    if (NotificationCenter* c = m_services.center) {
        const auto direct = Qt::DirectConnection;
        connect(c, &NotificationCenter::downloadPlist, this, &BrumoDeviceView::downloadPlist, direct);
        connect(c, &NotificationCenter::updateLogoImage, this, &BrumoDeviceView::updateLogoImage, direct);
        connect(c, &NotificationCenter::removeBarProgressIndicator, this, &BrumoDeviceView::removeBarProgressIndicator,
            direct);
        connect(c, &NotificationCenter::audioPlayProgress, this, &BrumoDeviceView::audioPlayProgress, direct);
        connect(c, &NotificationCenter::updateBarProgress, this, &BrumoDeviceView::updateBarProgress, direct);
        connect(c, &NotificationCenter::getTableViewCellName, this, &BrumoDeviceView::getTableViewCellName, direct);
        connect(c, &NotificationCenter::updateFirmwareVersionOrselialNo, this,
            &BrumoDeviceView::updateFirmwareVersionOrselialNo, direct);
        connect(c, &NotificationCenter::getModleNotification, this, &BrumoDeviceView::getModleNotification, direct);
        connect(c, &NotificationCenter::CloseTime, this, &BrumoDeviceView::CloseTime, direct);
        connect(c, &NotificationCenter::SpinProgressIndicatorAnimationStop, this,
            &BrumoDeviceView::SpinProgressIndicatorAnimationStop, direct);
    } else {
        qCWarning(lcUi) << "device view set up without a notification centre";
    }

    // 2. The HID link (UsbHID) is created here and kept in `hid`.
    FirmwarePresenter::Wiring firmware { m_services.hidLink, m_services.state, m_services.dialogs, m_services.center,
        [this] {
            if (Transport* transport = m_transportControls->transport())
                transport->playStop();
        } };
    m_firmware = std::make_unique<FirmwarePresenter>(std::move(firmware));
    m_firmware->connectButton(ui->UpgradeButton);
    m_firmware->hid()->setPedalGate({
        [this] {
            m_firmwareHold = m_pedalWork->acquire(PedalWork::Kind::Firmware);
            return m_firmwareHold ? QString() : m_pedalWork->reason();
        },
        [this] { m_firmwareHold.release(); },
    });
    connect(m_firmware->hid(), &UsbHID::updateRunningChanged, this, &BrumoDeviceView::showFirmwareUpdating);
    // The last packet's acknowledgement posts no progress: the verified image stands at 100 %.
    connect(m_firmware->hid(), &UsbHID::updatePassed, this, [this] { m_stateLine->setPercent(100); });

    // 3. No banks until the first scan.
    modelStr.clear();
    m_bankModel = std::make_unique<BankTableModel>(
        *m_services.state, m_services.center, *m_services.dialogs, m_services.timers);

    // 4. The table shows the bank list, proposes selections to it and double-clicks play.
    wireBankTable();
    AudioOutputFactory outputs = m_services.audioOutputs ? m_services.audioOutputs : NullAudioOutput::factory();
    m_transportControls->connectTransport(
        *m_bankModel, *ui->tableView, *m_services.dialogs, *m_services.center, std::move(outputs));
    // The loop volume and mute of the last session, and every change of them for the next.
    const AppSettings::Playback volume = AppSettings(*m_services.settings).playback();
    transport()->restoreVolume(volume.volume, volume.muted);
    transport()->setVolumeListener([settings = m_services.settings](double level, bool muted) {
        AppSettings::storePlayback(*settings, { level, muted });
    });
    // Repeat as the last session left it, and every change of it for the next.
    QPushButton* repeat = m_transportControls->repeatButton();
    repeat->setChecked(AppSettings(*m_services.settings).repeat());
    connect(repeat, &QPushButton::toggled, this,
        [settings = m_services.settings](bool on) { AppSettings::storeRepeat(*settings, on); });
    wireTransfer();

    // 5. The three action buttons; Play and Export only where the selected bank holds a loop.
    ActionButtonPresets::apply(*ui->UpgradeButton, *ui->importButton, *ui->exportButton);
    connect(m_transportControls.get(), &TransportControls::playableChanged, this, &BrumoDeviceView::commandsChanged);
    connect(ui->tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &BrumoDeviceView::updateCommands);
    connect(m_bankModel.get(), &QAbstractItemModel::modelReset, this, &BrumoDeviceView::updateCommands);
    connect(m_bankModel.get(), &BankTableModel::banksReloaded, this, &BrumoDeviceView::updateCommands);
    connect(m_pedalWork, &PedalWork::changed, this, &BrumoDeviceView::updateCommands);
    // Every control that would start work on the pedal follows the gate in one place.
    m_busy->addControl(*ui->UpgradeButton);
    m_busy->addControl(*ui->importButton);
    m_busy->addControl(*ui->exportButton, [this] { return !selectedBankEmpty(); });
    m_busy->setTable(*ui->tableView);
    updateCommands();
}

void BrumoDeviceView::attachCompanions()
{
    if (!m_companions)
        m_companions = std::make_unique<DeviceViewCompanions>(*this);
}

QString BrumoDeviceView::logoPathForModel(const QString& model) const
{
    return m_logo->pathForModel(model);
}

QLabel* BrumoDeviceView::emptyHint() const
{
    return m_emptyHint->label();
}

QLabel* BrumoDeviceView::updateStateLine() const
{
    return m_stateLine->label();
}

SpinnerPopover* BrumoDeviceView::popover() const
{
    return m_transferPopover->popover();
}

ContentViewController* BrumoDeviceView::viewController() const
{
    return m_transferPopover->viewController();
}

void BrumoDeviceView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), backgroundColor());
}

void BrumoDeviceView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_stateLine->place();
}

bool BrumoDeviceView::isUpdatingFirmware() const
{
    return hid() && hid()->isUpdateRunning();
}

void BrumoDeviceView::showFirmwareUpdating(bool running)
{
    // Playback was stopped by the Upgrade flow, and the update holds the pedal gate from the
    // button on (UsbHID's gate): every way to start more work on the pedal is off already.
    m_transportControls->setPlaybackRefused(running);
    m_stateLine->setFirmwareRunning(running);
    // Kept in the program's own settings: an update cut off here is told at the next start.
    AppSettings::storeFirmwareUpdateUnfinished(*m_services.settings, running);
}

bool BrumoDeviceView::selectedBankEmpty() const
{
    const QItemSelectionModel* selection = ui->tableView->selectionModel();
    if (!m_bankModel || !selection)
        return false;
    const QModelIndexList rows = selection->selectedRows();
    const auto& list = m_bankModel->modelNumberArray();
    if (rows.isEmpty() || rows.first().row() >= static_cast<int>(list.size()))
        return false;
    return !list[static_cast<size_t>(rows.first().row())].musicDicInfor.has_value();
}

void BrumoDeviceView::updateCommands()
{
    m_busy->apply();
    m_transportControls->setSelectedBankEmpty(selectedBankEmpty());
    emit commandsChanged();
}

void BrumoDeviceView::presentSpinnerPopover()
{
    m_transferPopover->present();
}

void BrumoDeviceView::closeSpinnerPopover()
{
    m_transferPopover->close();
}

// ---- notification handlers ----

void BrumoDeviceView::downloadPlist()
{
    // The logo already held is on screen before any network traffic.
    updateLogoImage();
    if (!m_manifest) {
        m_manifest = std::make_unique<ManifestPresenter>(
            ManifestCheck::Services { m_services.state, m_services.center, m_services.settings, m_services.resourceDir,
                m_services.urlOpener },
            *m_services.dialogs, [this] { emit updateOfferShown(); });
    }
    m_manifest->check().downloadPlist();
}

void BrumoDeviceView::updateLogoImage()
{
    const QString model = m_services.state ? m_services.state->DADeviceModel().value_or(QString()) : QString();
    m_logo->show(logoPathForModel(model));
}

void BrumoDeviceView::removeBarProgressIndicator()
{
    // The pedal is gone (or a firmware update ended): playback from its volume cannot go on,
    // and the table forgets the banks and the selection.
    if (transport() && m_services.state && !m_services.state->DidDconnectVolume()) {
        transport()->deviceVolumeGone();
        // The firmware and serial number were the pedal's that left; none is connected now.
        ui->firmwareVersion->clear();
        ui->serialNo->clear();
    }
    if (m_bankModel) {
        m_bankModel->removeAll();
        // After a firmware update the pedal's volume is usually still there: its banks are read
        // again at once, so the window never claims the loops are gone.
        if (m_services.state && m_services.state->DidDconnectVolume())
            m_bankModel->getModleNotification();
    }
    m_progressOverlay->remove();
}

void BrumoDeviceView::audioPlayProgress(const QString& finished)
{
    // A report that arrives while a message box is open waits until it has closed.
    m_services.dialogs->modalGate().run([self = QPointer<BrumoDeviceView>(this), finished] {
        if (self && self->transport())
            self->transport()->audioPlayProgress(finished);
    });
}

void BrumoDeviceView::updateBarProgress(int packetIndex, int packetTotal)
{
    m_progressOverlay->showProgress(packetIndex, packetTotal);
    if (isUpdatingFirmware() && packetTotal > 0)
        m_stateLine->setPercent(static_cast<int>(qint64(packetIndex) * 100 / packetTotal));
}

void BrumoDeviceView::getTableViewCellName(const QString& name)
{
    if (m_bankModel)
        m_bankModel->getTableViewCellName(name);
}

void BrumoDeviceView::updateFirmwareVersionOrselialNo(const QString& firmwareString, const QString& SelialNoString)
{
    ui->firmwareVersion->setText(firmwareString);
    ui->serialNo->setText(SelialNoString);
}

void BrumoDeviceView::getModleNotification()
{
    if (m_bankModel)
        m_bankModel->getModleNotification();
}

void BrumoDeviceView::CloseTime()
{
    if (m_bankModel)
        m_bankModel->CloseTime();
}

void BrumoDeviceView::SpinProgressIndicatorAnimationStop()
{
    if (m_transfer)
        m_transfer->SpinProgressIndicatorAnimationStop();
}

// ---- wiring of the bank table and the import/export work ----

void BrumoDeviceView::wireBankTable()
{
    BankTableView* table = ui->tableView;
    table->setBankModel(m_bankModel.get(), m_services.center);
    BankTableColumns::apply(*table);
    m_emptyHint->follow(*m_bankModel);
}

void BrumoDeviceView::wireTransfer()
{
    m_transfer = std::make_unique<TrackTransfer>(*m_services.state, *m_services.dialogs, m_services.center,
        TransferTable::make(*m_bankModel, *m_services.dialogs, *m_pedalWork));
    m_transfer->setSettings(m_services.settings);
    connect(m_transfer.get(), &TrackTransfer::presentPopover, this, &BrumoDeviceView::presentSpinnerPopover);
    connect(m_transfer.get(), &TrackTransfer::closePopover, this, &BrumoDeviceView::closeSpinnerPopover);
    connect(m_transfer.get(), &TrackTransfer::progress, m_transferPopover.get(), &TransferPopover::setProgress);
    connect(m_transferPopover.get(), &TransferPopover::cancelRequested, m_transfer.get(), &TrackTransfer::cancel);
    connect(ui->importButton, &QPushButton::clicked, this, [this] { m_transfer->import(); });
    connect(ui->exportButton, &QPushButton::clicked, this, [this] { m_transfer->exportSingle(); });
}
