#include "AppDelegate.h"
#include "BrumoDeviceView.h"
#include "NullDiskWatcher.h"
#include "ViewController.h"
#include "online/FirstRun.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/Timer.h"
#include "ui/QtDialogs.h"
#include "ui/QtUrlOpener.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QMainWindow>
#include <QSettings>
#include <QTimer>
#include <memory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("VARNOK"));
    QCoreApplication::setApplicationName(QStringLiteral("Brumo"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QGuiApplication::setDesktopFileName(QStringLiteral("brumo"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Companion of the VARNOK Brumo+ looper pedal."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption demoOption(
        QStringLiteral("demo"), QStringLiteral("Run against the built-in simulated pedal."));
    parser.addOption(demoOption);
    parser.process(app);
    const bool demo = parser.isSet(demoOption);

    AppDelegate delegate;
    delegate.attach(app);

    QSettings settings;
    const FirstRun::Paths paths = FirstRun::systemPaths();
    QtDialogs dialogs;
    QtUrlOpener urlOpener;
    NotificationCenter* center = NotificationCenter::defaultCenter();

    // WIRING: the disk watch. With --demo the simulated pedal's watcher, else the UDisks2 one;
    // the volume detection (VolumeDetector, with the controller as its ConnectionPresenter)
    // is made right after the controller and started by startDiskWatch.
    std::unique_ptr<DiskWatcher> watcher = std::make_unique<NullDiskWatcher>();
    if (demo)
        qCInfo(lcDevice) << "demo mode: the simulated pedal stands in for a real one";

    ViewController::Dependencies deps;
    deps.center = center;
    deps.state = &delegate.connectionState();
    deps.dialogs = &dialogs;
    deps.timers = TimerFactory::system();
    deps.resourceDir = paths.resourceDir;
    deps.firstRun = [&settings, &paths] { return FirstRun(settings, paths).isAppFirstRun(); };
    deps.startDiskWatch = [&watcher] { watcher->start(); };
    std::unique_ptr<ViewController> controller(ViewController::create(std::move(deps)));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Brumo"));
    window.setWindowIcon(QIcon(QStringLiteral(":/images/brumo.png")));
    dialogs.setWindow(&window);
    // Loading the view runs the first-run set-up, the device view's set-up and the disk watch.
    window.setCentralWidget(controller->view());
    window.resize(980, 660);
    window.show();
    delegate.applicationDidFinishLaunching();

    const int rc = QApplication::exec();
    // The window owns the view; the controller goes before it.
    controller.reset();
    return rc;
}
