#include "AppWindow.h"

#include "BrumoDeviceView.h"
#include "DeviceViewCompanions.h"
#include "DiskWatchNotice.h"
#include "PedalEject.h"
#include "TransportCaption.h"
#include "UnfinishedUpdateNote.h"
#include "ViewController.h"
#include "WindowMenus.h"
#include "WindowPlacement.h"
#include "device/VolumeDetector.h"
#include "platform/Dialogs.h"
#include "ui/BankTableView.h"
#include "ui/MyCustomSlider.h"
#include "ui/NewBGColorButton.h"

#include <QCloseEvent>
#include <QIcon>
#include <QTimer>
#include <QToolButton>

namespace {

// The window's close button and Quit both end in a close event, so one filter guards both.
class QuitDuringUpdateGuard : public QObject {
public:
    QuitDuringUpdateGuard(QMainWindow& window, BrumoDeviceView& view, Dialogs& dialogs)
        : QObject(&window)
        , m_view(view)
        , m_dialogs(dialogs)
    {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Close || !m_view.isUpdatingFirmware())
            return QObject::eventFilter(watched, event);
        Dialogs::Alert ask;
        ask.style = Dialogs::Style::Warning;
        ask.messageText
            = QStringLiteral("A firmware update is running. Quitting now can leave the pedal unusable. Quit anyway?");
        // No first and on Escape or closing the box: neither a stray Return nor a dismissed box
        // may cut the pedal off mid-write.
        ask.buttons = { QStringLiteral("No"), QStringLiteral("Yes") };
        ask.escapeButton = 0;
        if (m_dialogs.runAlert(ask) == 1)
            return QObject::eventFilter(watched, event);
        event->ignore();
        return true;
    }

private:
    BrumoDeviceView& m_view;
    Dialogs& m_dialogs;
};

} // namespace

AppWindow::AppWindow(const AppServices& services)
    : m_services(services)
{
    ViewController::Steps steps;
    steps.firstRun = [this] { return FirstRun(m_services.settings, m_services.paths).isAppFirstRun(); };
    steps.startDiskWatch = [this] {
        if (m_detector)
            m_detector->start();
    };
    m_controller.reset(ViewController::create(m_services, std::move(steps)));
    Q_ASSERT(m_controller); // one window per process
    // The detection presents to the controller; it starts with the controller's view loading.
    m_detector = std::make_unique<VolumeDetector>(m_services.diskWatcher, m_services.state, &m_services.center,
        m_services.dialogs, m_services.urlOpener, m_services.settings, *m_controller);
    m_window.setWindowTitle(QStringLiteral("Brumo"));
    m_window.setWindowIcon(QIcon(QStringLiteral(":/images/brumo.png")));
}

AppWindow::~AppWindow()
{
    // The window owns the view; the detection and the controller go before it.
    m_detector.reset();
    m_controller.reset();
}

void AppWindow::load()
{
    m_window.setCentralWidget(m_controller->view());
    WindowPlacement::restore(m_window, m_services.settings);
    WindowPlacement::saveOnClose(m_window, m_services.settings);
    // Installed after the placement's watcher so it sees the close first and can keep it.
    new QuitDuringUpdateGuard(m_window, *m_controller->deviceView(), m_services.dialogs);
    if (DeviceViewCompanions* companions = m_controller->deviceView()->companions()) {
        BrumoDeviceView& view = *deviceView();
        // A child of the view: gone with it, before the detection it reads.
        auto* eject = new PedalEject({ view, *view.pedalWork(), *view.busyControls(), m_services.diskWatcher,
                                         *m_detector, m_services.state, m_services.dialogs, *view.emptyTableHint() },
            &view);
        eject->attachButton(*view.ejectButton());
        QObject::connect(&view, &BrumoDeviceView::commandsChanged, eject, &PedalEject::refreshButton);
        // Tab reaches it where the eye does: at the top of the sidebar, before Import.
        QWidget::setTabOrder(view.sliderVolume(), view.ejectButton());
        QWidget::setTabOrder(view.ejectButton(), view.importButton());
        WindowMenus::install(m_window, *companions->actions(), companions->library(), view.busyControls(),
            eject->action(), companions->history());
        QObject::connect(companions->caption(), &TransportCaption::loadedLoopChanged, m_controller.get(),
            &ViewController::setLoadedLoop);
    }
    DiskWatchNotice::attach(m_services.diskWatcher, *m_controller->deviceView()->emptyTableHint());
    // The window opens with the keyboard in the bank table, where Space plays and the arrows
    // choose a bank; not on the first button, where Space would open a panel.
    m_controller->deviceView()->tableView()->setFocus(Qt::OtherFocusReason);
    // Once the window is up: a firmware update cut off last time is said before anything else.
    QTimer::singleShot(
        0, &m_window, [this] { UnfinishedUpdateNote::showIfNeeded(m_services.settings, m_services.dialogs); });
}

BrumoDeviceView* AppWindow::deviceView() const
{
    return m_controller->deviceView();
}
