#include "AppWindow.h"

#include "BrumoDeviceView.h"
#include "DeviceViewCompanions.h"
#include "DiskWatchNotice.h"
#include "ViewController.h"
#include "WindowMenus.h"
#include "WindowPlacement.h"
#include "device/VolumeDetector.h"

#include <QIcon>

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
    if (DeviceViewCompanions* companions = m_controller->deviceView()->companions())
        WindowMenus::install(m_window, *companions->actions());
    DiskWatchNotice::attach(m_services.diskWatcher, *m_controller->deviceView());
}

BrumoDeviceView* AppWindow::deviceView() const
{
    return m_controller->deviceView();
}
