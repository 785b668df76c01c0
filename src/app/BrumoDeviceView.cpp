#include "BrumoDeviceView.h"

#include "DeviceViewCompanions.h"
#include "FirmwarePresenter.h"
#include "ManifestPresenter.h"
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
#include "ui/ContentViewController.h"
#include "ui/MyCustomSlider.h"
#include "ui/NewBGColorButton.h"
#include "ui/SpinnerPopover.h"
#include "ui_BrumoDeviceView.h"

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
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
    , m_progressOverlay(*this)
{
    initBrumoResources();
    ui->setupUi(this);
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFile qss(QStringLiteral(":/brumo.qss"));
    if (qss.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromUtf8(qss.readAll()));
    else
        qCWarning(lcUi) << "style sheet missing from the resources";
    m_transportControls = std::make_unique<TransportControls>(TransportControls::Controls {
        ui->pauseButton, ui->stopButton, ui->slider, ui->label, ui->sliderVolume, ui->VolumeButton });

    m_emptyHint = new QLabel(ui->tableView->viewport());
    m_emptyHint->setObjectName(QStringLiteral("emptyHint"));
    m_emptyHint->setAlignment(Qt::AlignCenter);
    m_emptyHint->setWordWrap(true);
    m_emptyHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui->tableView->viewport()->installEventFilter(this);
    updateEmptyHint();

    m_updateStateLine = new QLabel(this);
    m_updateStateLine->setObjectName(QStringLiteral("updateStateLine"));
    m_updateStateLine->setAlignment(Qt::AlignCenter);
    m_updateStateLine->setAutoFillBackground(true);
    m_updateStateLine->setStyleSheet(
        QStringLiteral("QLabel#updateStateLine { background: rgb(235, 227, 56); color: rgb(29, 14, 41); "
                       "font-weight: bold; padding: 4px; }"));
    m_updateStateLine->hide();
}

BrumoDeviceView::~BrumoDeviceView()
{
    if (m_viewController)
        delete m_viewController;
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

void BrumoDeviceView::setViewInformartion()
{
    if (m_setUp)
        return;
    m_setUp = true;
    Q_ASSERT(m_services.state && m_services.dialogs && m_services.center);
    // Until a pedal is connected the generic logo stands in the logo view.
    showLogo(logoPathForModel(QString()));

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
    connect(m_firmware->hid(), &UsbHID::updateRunningChanged, this, &BrumoDeviceView::showFirmwareUpdating);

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
    wireTransfer();

    // 5. The three action buttons; Play and Export only where the selected bank holds a loop.
    applyButtonPresets();
    connect(m_transportControls.get(), &TransportControls::playableChanged, this, &BrumoDeviceView::commandsChanged);
    connect(ui->tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &BrumoDeviceView::updateCommands);
    connect(m_bankModel.get(), &QAbstractItemModel::modelReset, this, &BrumoDeviceView::updateCommands);
    connect(m_bankModel.get(), &BankTableModel::banksReloaded, this, &BrumoDeviceView::updateCommands);
    updateCommands();
}

void BrumoDeviceView::attachCompanions()
{
    if (!m_companions)
        m_companions = std::make_unique<DeviceViewCompanions>(*this);
}

void BrumoDeviceView::applyButtonPresets()
{
    struct Preset {
        NewBGColorButton* button;
        QString title;
        QColor titleColor;
        QColor background;
        int radius;
        bool changeColor;
    };
    const Preset presets[] = {
        { ui->UpgradeButton, QStringLiteral("Upgrade"), QColor(29, 14, 41), QColor(235, 227, 56), 8, false },
        { ui->importButton, QStringLiteral("Import"), QColor(117, 109, 123), QColor(Qt::transparent), 0, true },
        { ui->exportButton, QStringLiteral("Export"), QColor(117, 109, 123), QColor(Qt::transparent), 0, true },
    };
    for (const Preset& p : presets) {
        // Momentary push-in: pressed while held, never latched.
        p.button->setCheckable(false);
        p.button->setText(p.title);
        p.button->setTitleString(p.title);
        p.button->setTitleColor(p.titleColor);
        p.button->setColorBG(p.background);
        p.button->setColorCornerRadius(p.radius);
        p.button->setIsChangeColor(p.changeColor);
        p.button->update();
    }
}

QString BrumoDeviceView::logoPathForModel(const QString& model) const
{
    const QString modelLogo = QStringLiteral("%1/device/%2/Logo.png").arg(m_services.resourceDir, model);
    if (!model.isEmpty() && QFileInfo::exists(modelLogo))
        return modelLogo;
    return QStringLiteral("%1/device/AllImageLogo.png").arg(m_services.resourceDir);
}

void BrumoDeviceView::showLogo(const QString& path)
{
    // Not QPixmap(path): its cache goes by name, size and whole-second time, so a logo
    // replaced by a download of the same size within the second would not show.
    const QPixmap logo = QPixmap::fromImage(QImage(path));
    if (logo.isNull()) {
        // An unreadable logo leaves the view empty.
        ui->LOGOImage->clear();
        return;
    }
    const qreal dpr = devicePixelRatioF();
    QPixmap scaled = logo.scaled(ui->LOGOImage->size() * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(dpr);
    ui->LOGOImage->setPixmap(scaled);
}

void BrumoDeviceView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), backgroundColor());
}

void BrumoDeviceView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_progressOverlay.place();
    placeUpdateStateLine();
}

bool BrumoDeviceView::isUpdatingFirmware() const
{
    return hid() && hid()->isUpdateRunning();
}

namespace {
QString updateStateText(int percent)
{
    return QStringLiteral("Updating firmware \u2014 do not unplug the pedal (%1 %)").arg(percent);
}
} // namespace

void BrumoDeviceView::showFirmwareUpdating(bool running)
{
    // Playback was stopped by the Upgrade flow; what is left is every way to start more work
    // on the pedal, which would talk to it while it rewrites itself.
    m_updatingFirmware = running;
    updateCommands();
    m_transportControls->setPlaybackRefused(running);
    ui->tableView->setEditTriggers(running ? QAbstractItemView::NoEditTriggers
                                           : QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    if (running) {
        m_updateStateLine->setText(updateStateText(0));
        placeUpdateStateLine();
        m_updateStateLine->raise();
    }
    m_updateStateLine->setVisible(running);
    emit firmwareUpdatingChanged(running);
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
    const bool empty = selectedBankEmpty();
    ui->UpgradeButton->setEnabled(!m_updatingFirmware);
    ui->importButton->setEnabled(!m_updatingFirmware);
    ui->exportButton->setEnabled(!m_updatingFirmware && !empty);
    m_transportControls->setSelectedBankEmpty(empty);
    emit commandsChanged();
}

void BrumoDeviceView::placeUpdateStateLine()
{
    // The table sits inside panels of its own: its place is mapped into this view, and the
    // line covers the table's column headers, where no bank is hidden by it.
    const QRect table(ui->tableView->mapTo(this, QPoint(0, 0)), ui->tableView->size());
    const int height = std::max(m_updateStateLine->sizeHint().height(), ui->tableView->horizontalHeader()->height());
    m_updateStateLine->setGeometry(table.x(), table.y(), table.width(), height);
}

bool BrumoDeviceView::eventFilter(QObject* watched, QEvent* event)
{
    // Whatever model the table holds, the hint follows its row count when the table repaints.
    if (watched == ui->tableView->viewport() && (event->type() == QEvent::Paint || event->type() == QEvent::Resize))
        updateEmptyHint();
    return QWidget::eventFilter(watched, event);
}

void BrumoDeviceView::updateEmptyHint()
{
    const QAbstractItemModel* model = ui->tableView->model();
    const bool empty = !model || model->rowCount() == 0;
    const bool connected = m_services.state && m_services.state->DidDconnectVolume();
    const QString text = connected      ? QStringLiteral("No banks found on the pedal yet.")
        : !m_diskWatchProblem.isEmpty() ? m_diskWatchProblem
                                        : QStringLiteral("Connect your Brumo+ to see its banks.");
    if (m_emptyHint->text() != text)
        m_emptyHint->setText(text);
    const QRect area = ui->tableView->viewport()->rect();
    if (m_emptyHint->geometry() != area)
        m_emptyHint->setGeometry(area);
    if (m_emptyHint->isVisibleTo(ui->tableView->viewport()) != empty)
        m_emptyHint->setVisible(empty);
}

void BrumoDeviceView::setDiskWatchProblem(const QString& text)
{
    m_diskWatchProblem = text;
    updateEmptyHint();
}

void BrumoDeviceView::presentSpinnerPopover()
{
    if (m_popover) {
        m_popover->closePopover();
        m_popover->deleteLater();
    }
    if (m_viewController)
        m_viewController->deleteLater();
    m_viewController = new ContentViewController;
    m_popover = new SpinnerPopover(m_viewController, m_services.center);
    connect(m_popover, &SpinnerPopover::cancelRequested, this, [this] {
        if (m_transfer)
            m_transfer->cancel();
    });
    m_popover->showRelativeTo(ui->tableView, SpinnerPopover::Edge::Left);
}

void BrumoDeviceView::closeSpinnerPopover()
{
    if (m_popover) {
        m_popover->closePopover();
        m_popover->deleteLater();
    }
    if (m_viewController)
        m_viewController->deleteLater();
    m_popover = nullptr;
    m_viewController = nullptr;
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
            *m_services.dialogs);
    }
    m_manifest->check().downloadPlist();
}

void BrumoDeviceView::updateLogoImage()
{
    const QString model = m_services.state ? m_services.state->DADeviceModel().value_or(QString()) : QString();
    showLogo(logoPathForModel(model));
}

void BrumoDeviceView::removeBarProgressIndicator()
{
    // The pedal is gone (or a firmware update ended): playback from its volume cannot go on,
    // and the table forgets the banks and the selection.
    if (transport() && m_services.state && !m_services.state->DidDconnectVolume())
        transport()->deviceVolumeGone();
    if (m_bankModel) {
        m_bankModel->removeAll();
        // After a firmware update the pedal's volume is usually still there: its banks are read
        // again at once, so the window never claims the loops are gone.
        if (m_services.state && m_services.state->DidDconnectVolume())
            m_bankModel->getModleNotification();
    }
    m_progressOverlay.remove();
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
    m_progressOverlay.showProgress(packetIndex, packetTotal);
    if (isUpdatingFirmware() && packetTotal > 0)
        m_updateStateLine->setText(updateStateText(static_cast<int>(qint64(packetIndex) * 100 / packetTotal)));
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
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(BankTableModel::NameColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(BankTableModel::DurationColumn, QHeaderView::Fixed);
    header->setSectionResizeMode(BankTableModel::CodeColumn, QHeaderView::Fixed);
    header->resizeSection(BankTableModel::DurationColumn, 130);
    header->resizeSection(BankTableModel::CodeColumn, 130);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A click on the selected row's name, or F2, renames the track in place.
    table->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    connect(m_bankModel.get(), &QAbstractItemModel::modelReset, this, &BrumoDeviceView::updateEmptyHint);
    connect(m_bankModel.get(), &QAbstractItemModel::rowsInserted, this, &BrumoDeviceView::updateEmptyHint);
    connect(m_bankModel.get(), &QAbstractItemModel::rowsRemoved, this, &BrumoDeviceView::updateEmptyHint);
    updateEmptyHint();
}

void BrumoDeviceView::wireTransfer()
{
    TrackTransfer::Table table;
    table.selectedRow = [this] { return m_bankModel->selectedRow(); };
    table.selectModel = [this] { return m_bankModel->selectModel(); };
    table.modelAt = [this](int row) -> std::optional<BrumoModel> {
        const auto& list = m_bankModel->modelNumberArray();
        if (row < 0 || row >= static_cast<int>(list.size()))
            return std::nullopt;
        return list[static_cast<size_t>(row)];
    };
    table.rescan = [this] {
        m_services.dialogs->modalGate().run([self = QPointer<BrumoDeviceView>(this)] {
            if (self)
                self->m_bankModel->getModleNotification();
        });
    };
    m_transfer
        = std::make_unique<TrackTransfer>(*m_services.state, *m_services.dialogs, m_services.center, std::move(table));
    m_transfer->setSettings(m_services.settings);
    connect(m_transfer.get(), &TrackTransfer::presentPopover, this, &BrumoDeviceView::presentSpinnerPopover);
    connect(m_transfer.get(), &TrackTransfer::closePopover, this, &BrumoDeviceView::closeSpinnerPopover);
    connect(m_transfer.get(), &TrackTransfer::progress, this, [this](int percent) {
        if (m_viewController)
            m_viewController->setProgress(percent);
    });
    connect(ui->importButton, &QPushButton::clicked, this, [this] { m_transfer->import(); });
    connect(ui->exportButton, &QPushButton::clicked, this, [this] { m_transfer->exportSingle(); });
}
