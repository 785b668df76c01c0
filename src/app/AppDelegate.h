#pragma once

#include "device/ConnectionState.h"

#include <QObject>

// Holds the connection state for the life of the process.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    ConnectionState& connectionState() { return m_state; }

    void applicationDidFinishLaunching() {}
    void applicationWillTerminate() {}
    // Closing the main window ends the process.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }

private:
    ConnectionState m_state;
};
