#pragma once

#include "online/FirstRun.h"
#include "platform/AudioOutput.h"

#include <QSettings>
#include <QStringList>
#include <memory>

class ConnectionState;
class Dialogs;
class DiskWatcher;
class HidLink;
class NotificationCenter;
class QtDialogs;
class QtUrlOpener;
class TimerFactory;
class UrlOpener;

// Everything the window runs on. Each is required, so a set that lacks one does not compile,
// and nothing in the window makes a service of its own: whoever starts the window decides them
// all, once. main.cpp takes SystemServices; the window tests take their doubles. Both hand the
// set to AppWindow, which wires the same program from either.
struct AppServices {
    QSettings& settings; // the per-user store
    NotificationCenter& center;
    ConnectionState& state; // the application delegate's
    Dialogs& dialogs;
    TimerFactory& timers;
    UrlOpener& urlOpener;
    DiskWatcher& diskWatcher;
    HidLink& hidLink; // the pedal's HID interface, not started
    AudioOutputFactory audioOutputs; // the playback output
    QStringList backendLibraries; // the About box's lines for the backends in use
    FirstRun::Paths paths; // Documents and the writable resource directory

    // The same set with other timers (the ones that wait while a message box is open).
    AppServices withTimers(TimerFactory& other) const;
};

// The services of the application itself: the user's settings store, the process's
// notification centre, message boxes and panels, the browser, timers on the event loop and the
// user's folders, with the backends and the playback output the entry point chose.
class SystemServices {
public:
    struct Backends {
        std::unique_ptr<DiskWatcher> diskWatcher;
        std::unique_ptr<HidLink> hidLink;
        AudioOutputFactory audioOutputs;
        QStringList libraries;
    };

    SystemServices(ConnectionState& state, Backends backends);
    ~SystemServices();
    SystemServices(const SystemServices&) = delete;
    SystemServices& operator=(const SystemServices&) = delete;

    const AppServices& services() const { return m_services; }
    // Message boxes and panels are sheets of the window once there is one.
    QtDialogs& dialogs() { return *m_dialogs; }

private:
    QSettings m_settings;
    std::unique_ptr<QtDialogs> m_dialogs;
    std::unique_ptr<QtUrlOpener> m_urlOpener;
    Backends m_backends;
    AppServices m_services;
};
