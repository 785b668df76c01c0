#pragma once

#include "device/ConnectionState.h"

#include <QObject>

class QGuiApplication;

// Holds the connection state for the life of the process; reached from anywhere through
// AppDelegate::shared() while it exists.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // The application's delegate, or nullptr before it is made.
    static AppDelegate* shared();

    ConnectionState& connectionState() { return m_state; }

    // The connection properties.
    const std::optional<QString>& volumeName() const { return m_state.volumeName(); }
    void setVolumeName(const QString& name) { m_state.setVolumeName(QString(name)); } // kept as a copy
    const std::optional<QString>& DADeviceModel() const { return m_state.DADeviceModel(); }
    void setDADeviceModel(const QString& model) { m_state.setDADeviceModel(model); }
    bool DidDconnectVolume() const { return m_state.DidDconnectVolume(); }
    void setDidDconnectVolume(bool v) { m_state.setDidDconnectVolume(v); }
    bool isUpdateFirmware() const { return m_state.isUpdateFirmware(); }
    void setIsUpdateFirmware(bool v) { m_state.setIsUpdateFirmware(v); }

    void applicationDidFinishLaunching() { }
    void applicationWillTerminate() { }
    // Closing the main window ends the process.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }

    // Applies the delegate's answers to the application: it quits when its last window closes.
    void attach(QGuiApplication& app);

private:
    ConnectionState m_state;
};
