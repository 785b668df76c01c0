#include "BrumoDeviceView.h"

#include "device/ConnectionState.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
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
#include <QPainter>
#include <QProgressBar>
#include <QStandardItemModel>

static void initBrumoResources()
{
    // The resources live in a static library; nothing else would pull them in.
    Q_INIT_RESOURCE(brumo);
}

BrumoDeviceView::BrumoDeviceView(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::BrumoDeviceView>())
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
    m_emptyHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui->tableView->viewport()->installEventFilter(this);
    updateEmptyHint();
}

BrumoDeviceView::~BrumoDeviceView()
{
    if (m_viewController)
        delete m_viewController;
}

void BrumoDeviceView::setServices(const Services& services)
{
    m_services = services;
    // Until a pedal is connected the generic logo stands in the logo view.
    showLogo(logoPathForModel(QString()));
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
QLabel* BrumoDeviceView::LOGOImage() const
{
    return ui->LOGOImage;
}

void BrumoDeviceView::setViewInformartion()
{
    if (m_setUp)
        return;
    m_setUp = true;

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
    // WIRING: hid = UsbHID::sharedManager(...);

    // 3. No banks until the first scan.
    modelStr.clear();
    // WIRING: modelNumberArray = {} and the bank table model replace this empty stand-in.
    m_emptyBanks = new QStandardItemModel(0, 3, this);
    m_emptyBanks->setHorizontalHeaderLabels(
        { QStringLiteral("Name"), QStringLiteral("Duration"), QStringLiteral("Code") });
    ui->tableView->setModel(m_emptyBanks);
    QHeaderView* header = ui->tableView->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    header->resizeSection(1, 130);
    header->resizeSection(2, 130);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // 4. WIRING: the bank table's data source, delegate and double-click action (doubleClick).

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
    const QPixmap logo(path);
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
    const QString text = connected ? QStringLiteral("No banks found on the pedal yet.")
                                   : QStringLiteral("Connect your Brumo+ to see its banks.");
    if (m_emptyHint->text() != text)
        m_emptyHint->setText(text);
    const QRect area = ui->tableView->viewport()->rect();
    if (m_emptyHint->geometry() != area)
        m_emptyHint->setGeometry(area);
    if (m_emptyHint->isVisibleTo(ui->tableView->viewport()) != empty)
        m_emptyHint->setVisible(empty);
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
    // WIRING: the manifest check starts here (it shows the held logo first).
}

void BrumoDeviceView::updateLogoImage()
{
    const QString model = m_services.state ? m_services.state->DADeviceModel().value_or(QString()) : QString();
    showLogo(logoPathForModel(model));
}

void BrumoDeviceView::removeBarProgressIndicator()
{
    // WIRING: forget tableViewCellSelectNumber, empty modelNumberArray and reload the table.
    if (m_gressIndic) {
        m_gressIndic->hide();
        delete m_gressIndic;
    }
    if (m_gressIndicBGView)
        delete m_gressIndicBGView;
}

void BrumoDeviceView::audioPlayProgress(const QString& finished)
{
    Q_UNUSED(finished)
    // WIRING: the transport updates the slider and the label ("NO") or ends the playing look ("YES").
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
    Q_UNUSED(name)
    // WIRING: renaming writes the name into the selected bank's track record.
}

void BrumoDeviceView::updateFirmwareVersionOrselialNo(const QString& firmwareString, const QString& SelialNoString)
{
    ui->firmwareVersion->setText(firmwareString);
    ui->serialNo->setText(SelialNoString);
}

void BrumoDeviceView::getModleNotification()
{
    // WIRING: the bank scan.
}

void BrumoDeviceView::CloseTime()
{
    // WIRING: the bank scan's pending retry is stopped here.
}

void BrumoDeviceView::SpinProgressIndicatorAnimationStop()
{
    // WIRING: the import or export work starts here, once the popover is fully shown.
}
