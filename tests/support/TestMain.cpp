#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Every test binary gets a QApplication, so widget tests and core tests share one harness;
// the platform plugin is chosen by QT_QPA_PLATFORM (offscreen under ctest).
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("VARNOK-test"));
    QCoreApplication::setApplicationName(QStringLiteral("Brumo-test"));
    // The per-user store of this run is a scratch one, and its update server is a closed
    // loopback port: no test reaches the maker's server unless it points the store elsewhere.
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings().setValue(QStringLiteral("update_server_base_url"), QStringLiteral("http://127.0.0.1:9"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
