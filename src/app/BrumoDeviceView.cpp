#include "BrumoDeviceView.h"

#include "DeviceViewCompanions.h"
#include "FirmwarePresenter.h"
#include "ManifestPresenter.h"
#include "TransferNotes.h"
#include "device/ConnectionState.h"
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
#include <QIcon>
#include <QImage>
#include <QItemSelectionModel>
#include <QPainter>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <algorithm>
#include <cmath>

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
{
    initBrumoResources();
    ui->setupUi(this);
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFile qss(QStringLiteral(":/brumo.qss"));
    if (qss.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromUtf8(qss.readAll()));
    else
        qCWarning(lcUi) << "style sheet missing from the resources";
    ui->pauseButton->setProperty("tag", 100);

    m_emptyHint = new QLabel(ui->tableView->viewport());
    m_emptyHint->setObjectName(QStringLiteral("emptyHint"));
    m_emptyHint->setAlignment(Qt::AlignCenter);
    m_emptyHint->setWordWrap(true);
    m_emptyHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui->tableView->viewport()->installEventFilter(this);
    updateEmptyHint();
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
            if (m_transport)
                m_transport->playStop();
        } };
    m_firmware = std::make_unique<FirmwarePresenter>(std::move(firmware));
    m_firmware->connectButton(ui->UpgradeButton);

    // 3. No banks until the first scan.
    modelStr.clear();
    m_bankModel = std::make_unique<BankTableModel>(
        *m_services.state, m_services.center, *m_services.dialogs, m_services.timers);

    // 4. The table shows the bank list, proposes selections to it and double-clicks play.
    wireBankTable();
    wireTransport();
    wireTransfer();

    // 5. The three action buttons.
    applyButtonPresets();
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
    placeProgressOverlay();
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
    if (m_transport && m_services.state && !m_services.state->DidDconnectVolume())
        m_transport->deviceVolumeGone();
    if (m_bankModel)
        m_bankModel->removeAll();
    if (m_gressIndic) {
        m_gressIndic->hide();
        delete m_gressIndic;
    }
    if (m_gressIndicBGView)
        delete m_gressIndicBGView;
}

void BrumoDeviceView::audioPlayProgress(const QString& finished)
{
    // A report that arrives while a message box is open waits until it has closed.
    m_services.dialogs->modalGate().run([self = QPointer<BrumoDeviceView>(this), finished] {
        if (self && self->m_transport)
            self->m_transport->audioPlayProgress(finished);
    });
}

void BrumoDeviceView::updateBarProgress(int packetIndex, int packetTotal)
{
    if (!m_gressIndic) {
        // The maximum is fixed when the overlay appears; later totals only move the value.
        m_gressIndicBGView = new QWidget(this);
        m_gressIndicBGView->setObjectName(QStringLiteral("gressIndicBGView"));
        m_gressIndicBGView->setAutoFillBackground(true);
        QPalette pal = m_gressIndicBGView->palette();
        pal.setColor(QPalette::Window, QColor::fromRgbF(2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0));
        m_gressIndicBGView->setPalette(pal);
        m_gressIndic = new QProgressBar(m_gressIndicBGView);
        m_gressIndic->setObjectName(QStringLiteral("gressIndic"));
        m_gressIndic->setGeometry(0, 0, 200, 20);
        m_gressIndic->setTextVisible(false);
        m_gressIndic->setMinimum(0);
        m_gressIndic->setMaximum(qMax(0, packetTotal));
        m_gressIndic->setValue(0);
        placeProgressOverlay();
        m_gressIndicBGView->show();
        m_gressIndicBGView->raise();
    }
    m_gressIndic->setValue(qBound(m_gressIndic->minimum(), packetIndex, m_gressIndic->maximum()));
}

void BrumoDeviceView::placeProgressOverlay()
{
    // (60, 100) from the view's bottom-left corner, 200 x 20.
    if (m_gressIndicBGView)
        m_gressIndicBGView->setGeometry(60, height() - 100 - 20, 200, 20);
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

// ---- wiring of the bank table, the transport and the import/export work ----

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

void BrumoDeviceView::wireTransport()
{
    Transport::Banks banks;
    banks.loopUrlForRow = [this](int row) -> std::optional<QString> {
        const auto& list = m_bankModel->modelNumberArray();
        if (row < 0 || row >= static_cast<int>(list.size()) || !list[static_cast<size_t>(row)].musicDicInfor)
            return std::nullopt;
        return list[static_cast<size_t>(row)].musicDicInfor->value(QStringLiteral("url"));
    };
    banks.selectedRow = [this] {
        const QItemSelectionModel* selection = ui->tableView->selectionModel();
        if (!selection)
            return -1;
        const QModelIndexList rows = selection->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    };
    // The table forgets its clicked row when the press ends; a double-click names its row.
    banks.clickedRow = [this] { return m_doubleClickedRow >= 0 ? m_doubleClickedRow : ui->tableView->clickedRow(); };
    AudioOutputFactory outputs = m_services.audioOutputs ? m_services.audioOutputs : NullAudioOutput::factory();
    m_transport = std::make_unique<Transport>(
        *this, std::move(banks), *m_services.dialogs, *m_services.center, std::move(outputs));

    connect(ui->tableView, &BankTableView::doubleClick, this, [this](int row) {
        m_doubleClickedRow = row;
        m_transport->doubleClick();
        m_doubleClickedRow = -1;
    });
    connect(ui->pauseButton, &QPushButton::clicked, this, [this] { m_transport->playAction(); });
    connect(ui->stopButton, &QPushButton::clicked, this, [this] { m_transport->addMusicToListAction(); });
    // The user moving the progress slider seeks; the transport's own updates do not.
    connect(ui->slider, &QSlider::sliderReleased, this, [this] { m_transport->soundPlayerSliderChangeAction(); });
    connect(ui->slider, &QSlider::valueChanged, this, [this] {
        if (!m_settingControls && !ui->slider->isSliderDown())
            m_transport->soundPlayerSliderChangeAction();
    });
    connect(ui->sliderVolume, &QSlider::valueChanged, this, [this] {
        if (!m_settingControls)
            m_transport->soundVolumeSliderChangeAction();
    });
    connect(ui->VolumeButton, &QPushButton::clicked, this, [this] { m_transport->volumeButtonChangeAction(); });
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
    connect(m_transfer.get(), &TrackTransfer::presentPopover, this, &BrumoDeviceView::presentSpinnerPopover);
    connect(m_transfer.get(), &TrackTransfer::closePopover, this, &BrumoDeviceView::closeSpinnerPopover);
    connect(m_transfer.get(), &TrackTransfer::progress, this, [this](int percent) {
        if (m_viewController)
            m_viewController->setProgress(percent);
    });
    connect(ui->importButton, &QPushButton::clicked, this, [this] { m_transfer->import(); });
    connect(ui->exportButton, &QPushButton::clicked, this, [this] { m_transfer->exportSingle(); });
}

// ---- TransportView ----

int BrumoDeviceView::pauseButtonTag() const
{
    return ui->pauseButton->property("tag").toInt();
}

void BrumoDeviceView::setPauseButtonTag(int tag)
{
    ui->pauseButton->setProperty("tag", tag);
}

void BrumoDeviceView::setPauseButtonImage(const QString& imageName)
{
    ui->pauseButton->setIcon(QIcon(QStringLiteral(":/images/") + imageName));
    ui->pauseButton->setProperty("image", imageName);
}

double BrumoDeviceView::sliderValue() const
{
    const double fraction = static_cast<double>(ui->slider->value() - ui->slider->minimum())
        / std::max(1, ui->slider->maximum() - ui->slider->minimum());
    return m_sliderMinimum + fraction * (m_sliderMaximum - m_sliderMinimum);
}

void BrumoDeviceView::setSliderValue(double value)
{
    const double span = m_sliderMaximum - m_sliderMinimum;
    const double fraction = span > 0.0 && std::isfinite(value) ? (value - m_sliderMinimum) / span : 0.0;
    // While the user holds the slider it shows where they hold it; the seek comes on release.
    if (ui->slider->isSliderDown())
        return;
    const QSignalBlocker noSeek(ui->slider);
    m_settingControls = true;
    ui->slider->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kSliderSteps)));
    m_settingControls = false;
    ui->slider->update();
}

void BrumoDeviceView::setSliderRange(double minimum, double maximum)
{
    m_sliderMinimum = minimum;
    m_sliderMaximum = maximum;
    const QSignalBlocker noSeek(ui->slider);
    ui->slider->setRange(0, kSliderSteps);
}

void BrumoDeviceView::setLabelText(const QString& text)
{
    ui->label->setText(text);
}

double BrumoDeviceView::sliderVolumeValue() const
{
    return ui->sliderVolume->value();
}

void BrumoDeviceView::setSliderVolumeValue(double value)
{
    m_settingControls = true;
    ui->sliderVolume->setValue(static_cast<int>(std::lround(value)));
    m_settingControls = false;
}

bool BrumoDeviceView::volumeButtonOn() const
{
    return ui->VolumeButton->isChecked();
}

void BrumoDeviceView::setVolumeButtonOn(bool on)
{
    ui->VolumeButton->setChecked(on);
}

void BrumoDeviceView::setVolumeButtonImage(const QString& imageName)
{
    ui->VolumeButton->setIcon(QIcon(QStringLiteral(":/images/") + imageName));
    ui->VolumeButton->setProperty("image", imageName);
}

void BrumoDeviceView::playbackFailed(const QString& reason)
{
    // Not a message box: the loop is paused where it stopped and Play tries again.
    if (DeviceViewCompanions* companions = DeviceViewCompanions::of(*this); companions && companions->notes())
        companions->notes()->tell(QStringLiteral("Playback stopped: %1").arg(reason));
}
