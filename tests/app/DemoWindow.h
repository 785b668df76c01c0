#pragma once

// The window as the application builds it, against the simulated pedal, with scripted dialogs,
// hand-driven timers and a hand-driven audio clock. Widget tests drive it with real mouse and
// key events.
#include "TestSupport.h"
#include "app/AppLook.h"
#include "app/BrumoDeviceView.h"
#include "app/DeviceViewCompanions.h"
#include "app/ViewController.h"
#include "app/WindowMenus.h"
#include "device/ConnectionState.h"
#include "device/VolumeDetector.h"
#include "platform/NotificationCenter.h"
#include "platform/ScriptedDialogs.h"
#include "platform/Timer.h"
#include "platform/sim/ClockedAudioOutput.h"
#include "platform/sim/SimDiskWatcher.h"
#include "ui/BankTableView.h"

#include <QApplication>
#include <QMainWindow>
#include <QSettings>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <memory>

struct DemoWindow {
    QTemporaryDir dir;
    NotificationCenter center;
    ConnectionState state;
    ScriptedDialogs dialogs;
    RecordingUrlOpener urls;
    ManualTimerFactory timers;
    AudioClock clock;
    QSettings settings { dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat };
    SimDiskWatcher watcher { SimPedalVolume(dir.filePath(QStringLiteral("pedal"))) };
    std::unique_ptr<VolumeDetector> detector;
    std::unique_ptr<ViewController> controller;
    QMainWindow window;

    DemoWindow()
    {
        AppLook::apply(*qApp);
        watcher.volume().ensureCreated();
        ViewController::Dependencies d;
        d.center = &center;
        d.state = &state;
        d.dialogs = &dialogs;
        d.timers = &timers;
        d.resourceDir = dir.filePath(QStringLiteral("resources"));
        d.audioOutputs = clock.factory();
        d.firstRun = [this] {
            settings.setValue(QStringLiteral("device_array_key"), QStringList { QStringLiteral("Brumo+") });
            return true;
        };
        d.startDiskWatch = [this] { detector->start(); };
        controller.reset(ViewController::create(std::move(d)));
        detector = std::make_unique<VolumeDetector>(watcher, state, &center, dialogs, urls, settings, *controller);
        window.setWindowTitle(QStringLiteral("Brumo"));
        window.setCentralWidget(controller->view());
        WindowMenus::install(window, *view()->companions()->actions());
        window.resize(980, 640);
        window.show();
    }
    ~DemoWindow()
    {
        detector.reset();
        controller.reset();
    }
    DemoWindow(const DemoWindow&) = delete;
    DemoWindow& operator=(const DemoWindow&) = delete;

    bool connected()
    {
        return testsupport::waitUntil([&] { return rows() == 11; });
    }
    BrumoDeviceView* view() const { return controller->deviceView(); }
    BankTableView* table() const { return view()->tableView(); }
    int rows() const { return table()->model()->rowCount(); }
    QPoint cell(int row, int column = 0) const
    {
        return table()->visualRect(table()->model()->index(row, column)).center();
    }
    QString bankFolder(int bank) const { return watcher.volume().root() + QStringLiteral("/BANK%1").arg(bank); }
    // Gives a bank a loop of the pedal's format, and rescans as a connection would.
    void putLoop(int bank, double seconds)
    {
        testsupport::writePedalWav(bankFolder(bank) + QStringLiteral("/LOOPER.WAV"), seconds);
        emit center.getModleNotification();
    }
    int selectedRow() const
    {
        const QModelIndexList rows = table()->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }
};

// Where a slider's handle centre sits for a fraction of its range.
inline QPoint sliderPoint(QSlider* slider, double fraction)
{
    QStyleOptionSlider opt;
    opt.initFrom(slider);
    opt.orientation = slider->orientation();
    opt.minimum = slider->minimum();
    opt.maximum = slider->maximum();
    opt.sliderPosition = slider->minimum();
    opt.sliderValue = slider->minimum();
    opt.subControls = QStyle::SC_All;
    const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, slider);
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, slider);
    const int span = groove.width() - handle.width();
    return QPoint(groove.x() + handle.width() / 2 + static_cast<int>(fraction * span), slider->height() / 2);
}
