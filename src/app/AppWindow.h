#pragma once

#include "AppServices.h"

#include <QMainWindow>
#include <memory>

class BrumoDeviceView;
class ViewController;
class VolumeDetector;

// The application's window as one program over a set of services: the controller and its
// device view, the volume detection, the menus, the disk-watch notice and the window's
// placement. main.cpp and the window tests' fixture both build it, so the tests drive the
// wiring the user gets.
class AppWindow {
public:
    explicit AppWindow(const AppServices& services);
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    // Loads the view into the window: the first run, the device view's set-up and, last, the
    // disk watch, once every observer exists. Then the menus, the disk-watch notice and the
    // window's size and place from the last session. Does not show the window.
    void load();

    QMainWindow& window() { return m_window; }
    ViewController& controller() { return *m_controller; }
    BrumoDeviceView* deviceView() const;

private:
    AppServices m_services;
    QMainWindow m_window; // owns the view: goes after the controller
    std::unique_ptr<ViewController> m_controller;
    std::unique_ptr<VolumeDetector> m_detector;
};
