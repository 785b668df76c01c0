/*
 * Checks two duties of the application delegate: ending the event loop when the main window
 * closes, and holding the connection state behind one shared pointer. The first test runs a real
 * event loop; the second needs none.
 */
#include "app/AppDelegate.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

TEST(AppDelegate, ClosingTheMainWindowEndsTheEventLoop)
{
    AppDelegate delegate;
    delegate.attach(*qApp);
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());

    QMainWindow window;
    window.show();
    bool closed = false;
    // A zero timer fires only once exec() is running, so the close happens inside the loop it is
    // meant to end.
    QTimer::singleShot(0, &window, [&] { closed = window.close(); });
    // Should the window's closing not end the loop, this guard ends it and the test fails.
    bool guardFired = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        guardFired = true;
        QCoreApplication::quit();
    });
    // Five seconds is only the upper limit; a passing run leaves the loop as soon as the window
    // closes.
    guard.start(5000);
    QApplication::exec();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(guardFired);
}

TEST(AppDelegate, HoldsTheConnectionStateReachableFromAnywhere)
{
    AppDelegate delegate;
    EXPECT_EQ(AppDelegate::shared(), &delegate);
    EXPECT_FALSE(delegate.volumeName().has_value());
    EXPECT_FALSE(delegate.DidDconnectVolume());
    EXPECT_FALSE(delegate.isUpdateFirmware());

    QString name = QStringLiteral("BRUMO");
    delegate.setVolumeName(name);
    // Changing the caller's string afterwards must not reach the stored name.
    name.append(QStringLiteral("-changed"));
    EXPECT_EQ(delegate.volumeName().value_or(QString()), QStringLiteral("BRUMO")) << "stored as a copy";
    delegate.setDADeviceModel(QStringLiteral("Brumo+"));
    delegate.setDidDconnectVolume(true);
    EXPECT_EQ(delegate.connectionState().DADeviceModel().value_or(QString()), QStringLiteral("Brumo+"));
    EXPECT_TRUE(AppDelegate::shared()->connectionState().DidDconnectVolume());
}

} // namespace
