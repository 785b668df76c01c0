#include "ViewController.h"

#include "AppDelegate.h"
#include "BrumoDeviceView.h"
#include "online/FirstRun.h"
#include "platform/Logging.h"
#include "platform/ModalGate.h"
#include "platform/NotificationCenter.h"
#include "platform/Timer.h"
#include "ui/QtDialogs.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMutex>
#include <QPainter>
#include <QSettings>
#include <QVBoxLayout>

namespace {

QMutex& controllerLock()
{
    static QMutex lock;
    return lock;
}

ViewController*& sharedSlot()
{
    static ViewController* shared = nullptr;
    return shared;
}

// The message card: the image resource tiled over the whole frame.
class TipsView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        static const QPixmap tile(QStringLiteral(":/images/bgAlert.png"));
        QPainter p(this);
        p.fillRect(rect(), QBrush(tile));
    }
};

} // namespace

ViewController* ViewController::create(Dependencies deps)
{
    QMutexLocker locker(&controllerLock());
    if (sharedSlot())
        return nullptr;
    sharedSlot() = new ViewController(std::move(deps));
    return sharedSlot();
}

ViewController* ViewController::sharedInstance()
{
    QMutexLocker locker(&controllerLock());
    if (!sharedSlot())
        sharedSlot() = new ViewController(Dependencies {});
    return sharedSlot();
}

ViewController::ViewController(Dependencies deps)
    : m_deps(std::move(deps))
{
    if (!m_deps.center)
        m_deps.center = NotificationCenter::defaultCenter();
    if (!m_deps.timers)
        m_deps.timers = TimerFactory::system();
    if (!m_deps.state && AppDelegate::shared())
        m_deps.state = &AppDelegate::shared()->connectionState();
    if (!m_deps.dialogs) {
        m_ownDialogs = std::make_unique<QtDialogs>();
        m_deps.dialogs = m_ownDialogs.get();
    }
    m_gatedTimers = std::make_unique<GatedTimerFactory>(*m_deps.timers, m_deps.dialogs->modalGate());
    m_deps.timers = m_gatedTimers.get();
}

ViewController::~ViewController()
{
    {
        QMutexLocker locker(&controllerLock());
        if (sharedSlot() == this)
            sharedSlot() = nullptr;
    }
    m_tipTimers.clear();
    if (m_view && !m_view->parent())
        delete m_view;
}

QWidget* ViewController::view()
{
    if (!m_view)
        loadView();
    return m_view;
}

void ViewController::loadView()
{
    m_view = new QWidget;
    m_view->setObjectName(QStringLiteral("ViewControllerView"));
    auto* layout = new QVBoxLayout(m_view);
    layout->setContentsMargins(0, 0, 0, 0);
    m_deviceView = new BrumoDeviceView(m_view);
    layout->addWidget(m_deviceView);
    m_view->installEventFilter(this);
    viewDidLoad();
}

void ViewController::viewDidLoad()
{
    // First run before anything observes, so the supported-model list is in place for the
    // first volume; the disk watch last, so every observer exists before the first disk event.
    if (m_deps.firstRun) {
        m_deps.firstRun();
    } else {
        QSettings settings;
        FirstRun(settings, FirstRun::systemPaths()).isAppFirstRun();
    }

    BrumoDeviceView::Services services;
    services.center = m_deps.center;
    services.state = m_deps.state;
    services.dialogs = m_deps.dialogs;
    services.timers = m_deps.timers;
    services.audioOutputs = m_deps.audioOutputs;
    services.backendLibraries = m_deps.backendLibraries;
    services.hidLink = m_deps.hidLink;
    services.resourceDir = m_deps.resourceDir.isEmpty() ? FirstRun::writableResourceDir() : m_deps.resourceDir;
    m_deviceView->setServices(services);
    m_deviceView->setViewInformartion();
    m_deviceView->attachCompanions();

    if (m_deps.startDiskWatch)
        m_deps.startDiskWatch();
}

void ViewController::deviceConnectionTips(const QString& message)
{
    QWidget* host = view();
    if (m_connectionCloseView) {
        m_connectionCloseView->hide();
        m_connectionCloseView->deleteLater();
        m_connectionCloseView = nullptr;
        m_textConnectionClose = nullptr;
    }

    auto* tips = new TipsView(host);
    tips->setObjectName(QStringLiteral("ConnectionCloseView"));
    auto* text = new QLabel(tips);
    text->setObjectName(QStringLiteral("textConnectionClose"));
    const QRect l = TipsLabelFromBottomLeft;
    text->setGeometry(l.x(), TipsFrameFromBottomLeft.height() - l.y() - l.height(), l.width(), l.height());
    QFont font = QApplication::font();
    font.setPixelSize(15);
    text->setFont(font);
    text->setStyleSheet(QStringLiteral("QLabel { color: #000000; background: transparent; border: none; }"));
    text->setWordWrap(true);
    // A label draws its text from the top of its frame.
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setTextInteractionFlags(Qt::NoTextInteraction);
    text->setFocusPolicy(Qt::NoFocus);
    text->setText(message);
    m_connectionCloseView = tips;
    m_textConnectionClose = text;
    placeTips();
    tips->show();
    tips->raise();

    QPointer<ViewController> self(this);
    // Drop the handles of timers that have fired; the pending ones must stay alive to fire.
    std::erase_if(m_tipTimers, [](const auto& t) { return !t->isActive(); });
    m_tipTimers.push_back(m_deps.timers->schedule(TipsSeconds * 1000, [self] {
        if (self)
            self->closeTips();
    }));
}

void ViewController::closeTips()
{
    if (!m_connectionCloseView)
        return;
    m_connectionCloseView->hide();
    m_connectionCloseView->deleteLater();
    m_connectionCloseView = nullptr;
    m_textConnectionClose = nullptr;
}

void ViewController::setWindowTitle(const QString& title)
{
    if (QWidget* v = view())
        v->window()->setWindowTitle(title);
}

void ViewController::placeTips()
{
    if (!m_connectionCloseView || !m_view)
        return;
    const QRect f = TipsFrameFromBottomLeft;
    m_connectionCloseView->setGeometry(f.x(), m_view->height() - f.y() - f.height(), f.width(), f.height());
}

bool ViewController::eventFilter(QObject* watched, QEvent* event)
{
    // The message keeps its distance from the bottom edge when the window is resized.
    if (watched == m_view && event->type() == QEvent::Resize)
        placeTips();
    return QObject::eventFilter(watched, event);
}
