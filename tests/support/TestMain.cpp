#ifdef BRUMO_TEST_WIDGETS
#include <QApplication>
#else
#include <QCoreApplication>
#endif
#include "audio/MusicTools.h"
#include "formats/LoopLength.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Every case starts from the same per-user store, as it would in a process of its own: what one
// case leaves there (an update server on a port now closed, a remembered folder) never reaches
// the next case of the executable.
class FreshSettingsPerCase : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
    {
        QSettings settings;
        settings.clear();
        settings.setValue(QStringLiteral("update_server_base_url"), QStringLiteral("http://127.0.0.1:9"));
        settings.sync();
    }
};

} // namespace

// Widget tests get a QApplication (the platform plugin chosen by QT_QPA_PLATFORM, offscreen
// under ctest); the tests of the logic below the widgets run as a QCoreApplication, as brumoctl
// does, so nothing there can lean on a GUI.
int main(int argc, char** argv)
{
#ifdef BRUMO_TEST_WIDGETS
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    // As the window's start does: loops in other formats than the pedal's are timed by the decoder.
    LoopLength::setDecoderTimer(&MusicTools::loopSeconds);
    QCoreApplication::setOrganizationName(QStringLiteral("VARNOK-test"));
    QCoreApplication::setApplicationName(QStringLiteral("Brumo-test"));
    // The per-user store of this run is a scratch one, and its update server is a closed
    // loopback port: no test reaches the maker's server unless it points the store elsewhere.
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    // So is the user's data folder (the history of replaced banks), for this process and every
    // brumoctl it starts.
    QTemporaryDir dataDir;
    qputenv("XDG_DATA_HOME", dataDir.path().toLocal8Bit());
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSettingsPerCase);
    return RUN_ALL_TESTS();
}
