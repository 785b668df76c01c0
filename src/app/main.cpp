#include "AppDelegate.h"
#include "AppLook.h"
#include "AppServices.h"
#include "AppWindow.h"
#include "SingleInstance.h"
#include "audio/MusicTools.h"
#include "device/VolumeDetector.h"
#include "formats/LoopLength.h"
#include "formats/PedalIdentity.h"
#include "platform/Logging.h"
#include "platform/media/PcmAudioOutput.h"
#include "platform/media/SystemSinks.h"
#include "platform/sim/ClockedAudioOutput.h"
#include "ui/QtDialogs.h"
#include "wiring/Backends.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    quietTraceUnlessAsked();
    quietSoundLibraries();
    // The bank scan times a loop in another format than the pedal's with the decoder.
    LoopLength::setDecoderTimer(&MusicTools::loopSeconds);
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

    // The simulated pedal with --demo, else the system's disk watch (UDisks2 on the system bus,
    // mounting the pedal's volume) and HID service.
    if (demo)
        qCInfo(lcDevice) << "demo mode: the simulated pedal stands in for a real one";
    SystemServices::Backends backends;
    backends.diskWatcher = Backends::diskWatcher(demo, VolumeDetector::isPedalVolume);
    backends.hidLink = Backends::hidLink(demo);
    // The demo on a machine without a sound server still shows the transport moving, on a
    // silent clock that follows the wall clock; a real pedal always gets the real output. One
    // connection to the sound server answers the demo's question and plays every loop.
    AudioClock silentClock;
    SystemSinks sinks;
    if (demo && !sinks.available()) {
        qCWarning(lcAudio).noquote() << PcmAudioOutput::kNoSoundServer
                                     << "Meanwhile the demo plays its loops silently.";
        silentClock.followWallClock();
        backends.audioOutputs = silentClock.factory();
    } else {
        backends.audioOutputs = PcmAudioOutput::factory(sinks);
    }
    backends.libraries = Backends::libraryLines();
    if (const QString sound = PcmAudioOutput::soundServerLibrary(); !sound.isEmpty())
        backends.libraries << sound;
    SystemServices system(delegate.connectionState(), std::move(backends));

    AppWindow program(system.services());
    system.dialogs().setWindow(&program.window());
    // Loading the view runs the first-run set-up, the device view's set-up and the disk watch.
    program.load();
    instance.setWindow(&program.window());
    program.window().show();
    delegate.applicationDidFinishLaunching();

    return QApplication::exec();
}
