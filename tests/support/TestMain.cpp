#include <QApplication>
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
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
