/*
 * Assembles the set of services the window runs on, mostly as references to objects that
 * SystemServices owns or is given. Whoever holds a copy of the set must not outlive those objects.
 */
#include "AppServices.h"

#include "platform/DiskWatcher.h"
#include "platform/HidLink.h"
#include "platform/NotificationCenter.h"
#include "platform/Timer.h"
#include "ui/QtDialogs.h"
#include "ui/QtUrlOpener.h"

// Filled by position, so the order must match the fields of AppServices.
AppServices AppServices::withTimers(TimerFactory& other) const
{
    return { settings, center, state, dialogs, other, urlOpener, diskWatcher, hidLink, audioOutputs, backendLibraries,
        paths };
}

// m_services is declared last because it refers to the members before it.
SystemServices::SystemServices(ConnectionState& state, Backends backends)
    : m_dialogs(std::make_unique<QtDialogs>())
    , m_urlOpener(std::make_unique<QtUrlOpener>())
    , m_backends(std::move(backends))
    , m_services { m_settings, *NotificationCenter::defaultCenter(), state, *m_dialogs, *TimerFactory::system(),
        *m_urlOpener, *m_backends.diskWatcher, *m_backends.hidLink, m_backends.audioOutputs, m_backends.libraries,
        FirstRun::systemPaths(m_settings) }
{
}

SystemServices::~SystemServices() = default;
