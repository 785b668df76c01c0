#include "ViewController.h"

#include "BrumoDeviceView.h"
#include "DeviceViewCompanions.h"
#include "platform/Dialogs.h"
#include "platform/Logging.h"
#include "platform/ModalGate.h"
#include "platform/Timer.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMutex>
#include <QPainter>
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

ViewController* ViewController::create(const AppServices& services, Steps steps)
{
    QMutexLocker locker(&controllerLock());
    if (sharedSlot())
        return nullptr;
    sharedSlot() = new ViewController(services, std::move(steps));
    return sharedSlot();
}

ViewController* ViewController::sharedInstance()
{
    QMutexLocker locker(&controllerLock());
    return sharedSlot();
}

ViewController::ViewController(const AppServices& services, Steps steps)
    : m_gatedTimers(std::make_unique<GatedTimerFactory>(services.timers, services.dialogs.modalGate()))
    , m_services(services.withTimers(*m_gatedTimers))
    , m_steps(std::move(steps))
{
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
    m_deviceView = new BrumoDeviceView(m_services, m_view);
    // The "connected" message times out behind a modal box only once the box is answered: the
    // update offer takes it down instead, so it is not left standing behind the offer.
    connect(m_deviceView, &BrumoDeviceView::updateOfferShown, this, &ViewController::closeTips);
    layout->addWidget(m_deviceView);
    m_view->installEventFilter(this);
    viewDidLoad();
}

void ViewController::viewDidLoad()
{
    // First run before anything observes, so the supported-model list is in place for the
    // first volume; the disk watch last, so every observer exists before the first disk event.
    if (m_steps.firstRun)
        m_steps.firstRun();

    m_deviceView->setViewInformartion();
    m_deviceView->attachCompanions();

    if (m_steps.startDiskWatch)
        m_steps.startDiskWatch();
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
    m_tipTimers.push_back(m_services.timers.schedule(TipsSeconds * 1000, [self] {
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
    m_title = title;
    showTitle();
}

void ViewController::setLoadedLoop(const QString& loop)
{
    if (loop == m_loadedLoop)
        return;
    QWidget* v = view();
    if (!m_title && v)
        m_title = v->window()->windowTitle();
    m_loadedLoop = loop;
    showTitle();
}

void ViewController::showTitle()
{
    QWidget* v = view();
    if (!v || !m_title)
        return;
    v->window()->setWindowTitle(
        m_loadedLoop.isEmpty() ? *m_title : QStringLiteral("%1 — %2").arg(m_loadedLoop, *m_title));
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
