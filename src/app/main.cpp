#include "AppDelegate.h"
#include "AppLook.h"
#include "BrumoDeviceView.h"
#include "DeviceViewCompanions.h"
#include "DiskWatchNotice.h"
#include "SingleInstance.h"
#include "ViewController.h"
#include "WindowMenus.h"
#include "WindowPlacement.h"
#include "device/VolumeDetector.h"
#include "formats/PedalIdentity.h"
#include "online/FirstRun.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/Timer.h"
#include "platform/linux/HidapiLink.h"
#include "platform/linux/SystemHidLink.h"
#include "platform/linux/UDisks2Watcher.h"
#include "platform/media/PcmAudioOutput.h"
#include "platform/sim/ClockedAudioOutput.h"
#include "platform/sim/SimDiskWatcher.h"
#include "platform/sim/SimHidPedal.h"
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
    quietTraceUnlessAsked();
    AppLook::apply(app);
    QCoreApplication::setOrganizationName(PedalIdentity::kSettingsOrganization);
    QCoreApplication::setApplicationName(PedalIdentity::kSettingsApplication);
    QCoreApplication::setApplicationVersion(QStringLiteral(BRUMO_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.varnok.Brumo"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Companion of the VARNOK Brumo+ looper pedal."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption demoOption(
        QStringLiteral("demo"), QStringLiteral("Run against the built-in simulated pedal."));
    parser.addOption(demoOption);
    parser.process(app);
    const bool demo = parser.isSet(demoOption);
    SingleInstance instance;
    if (instance.handOverToRunning())
        return 0;

    AppDelegate delegate;
    delegate.attach(app);

    QSettings settings;
    const FirstRun::Paths paths = FirstRun::systemPaths();
    QtDialogs dialogs;
    QtUrlOpener urlOpener;
    NotificationCenter* center = NotificationCenter::defaultCenter();

    // The disk watch: the simulated pedal with --demo, else UDisks2 on the system bus. The
    // detection is made right after the controller (its presenter) and started by the
    // controller's view loading, last, once every observer exists.
    std::unique_ptr<DiskWatcher> watcher;
    if (demo) {
        qCInfo(lcDevice) << "demo mode: the simulated pedal stands in for a real one";
        watcher = std::make_unique<SimDiskWatcher>();
    } else {
        auto udisks = std::make_unique<UDisks2Watcher>();
        udisks->setMountFilter(VolumeDetector::isPedalVolume);
        watcher = std::move(udisks);
    }
    std::unique_ptr<VolumeDetector> detector;
    // The pedal's HID interface: the simulated pedal's, answering like a full-speed pedal.
    std::unique_ptr<HidLink> hidLink = demo ? SimHidPedal::forDemo() : makeSystemHidLink();

    ViewController::Dependencies deps;
    deps.center = center;
    deps.state = &delegate.connectionState();
    deps.dialogs = &dialogs;
    deps.timers = TimerFactory::system();
    deps.resourceDir = paths.resourceDir;
    deps.hidLink = hidLink.get();
    // The demo on a machine without a sound server still shows the transport moving, on a
    // silent clock that follows the wall clock; a real pedal always gets the real output.
    AudioClock silentClock;
    if (demo && !PcmAudioOutput::outputDeviceAvailable()) {
        qCWarning(lcAudio) << "no sound output: the demo plays its loops silently";
        silentClock.followWallClock();
        deps.audioOutputs = silentClock.factory();
    } else {
        deps.audioOutputs = PcmAudioOutput::factory();
    }
    deps.backendLibraries = QStringList { HidapiLink::libraryVersion() };
    if (const QString sound = PcmAudioOutput::soundServerLibrary(); !sound.isEmpty())
        deps.backendLibraries << sound;
    deps.firstRun = [&settings, &paths] { return FirstRun(settings, paths).isAppFirstRun(); };
    deps.startDiskWatch = [&detector] {
        if (detector)
            detector->start();
    };
    std::unique_ptr<ViewController> controller(ViewController::create(std::move(deps)));
    detector = std::make_unique<VolumeDetector>(
        *watcher, delegate.connectionState(), center, dialogs, urlOpener, settings, *controller);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Brumo"));
    window.setWindowIcon(QIcon(QStringLiteral(":/images/brumo.png")));
    dialogs.setWindow(&window);
    // Loading the view runs the first-run set-up, the device view's set-up and the disk watch.
    window.setCentralWidget(controller->view());
    WindowPlacement::restore(window, settings);
    WindowPlacement::saveOnClose(window, settings);
    instance.setWindow(&window);
    if (DeviceViewCompanions* companions = controller->deviceView()->companions())
        WindowMenus::install(window, *companions->actions());
    DiskWatchNotice::attach(*watcher, *controller->deviceView());
    window.show();
    delegate.applicationDidFinishLaunching();

    const int rc = QApplication::exec();
    // The window owns the view; the controller goes before it.
    detector.reset();
    controller.reset();
    return rc;
}
