#pragma once

#include "TestSupport.h"
#include "app/AppLook.h"
#include "app/AppServices.h"
#include "app/AppWindow.h"
#include "app/BrumoDeviceView.h"
#include "app/ViewController.h"
#include "device/AppSettings.h"
#include "device/ConnectionState.h"
#include "platform/NotificationCenter.h"
#include "platform/NullHidLink.h"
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

// The doubles the window runs on, all in a scratch folder: the per-user store, Documents, the
// resource directory and the simulated pedal's volume. No HID interface: the window tests see
// the pedal's volume only.
struct DemoServices {
    QTemporaryDir dir;
    NotificationCenter center;
    ConnectionState state;
    ScriptedDialogs dialogs;
    RecordingUrlOpener urls;
    ManualTimerFactory timers;
    AudioClock clock;
    QSettings settings { dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat };
    SimDiskWatcher watcher { SimPedalVolume(dir.filePath(QStringLiteral("pedal"))) };
    NullHidLink hid;

    DemoServices()
    {
        AppLook::apply(*qApp);
        watcher.volume().ensureCreated();
        // The update check of every connection goes to a closed port, never the maker's server.
        settings.setValue(AppSettings::kUpdateServerBaseUrlKey, QStringLiteral("http://127.0.0.1:9"));
    }
    AppServices services() { return services(hid); }
    // The same services over another HID interface (the demo pedal's).
    AppServices services(HidLink& link)
    {
        return { settings, center, state, dialogs, timers, urls, watcher, link, clock.factory(), {},
            { dir.filePath(QStringLiteral("documents")), dir.filePath(QStringLiteral("resources")) } };
    }
};

// The window as the application builds it (AppWindow), against the simulated pedal, with
// scripted dialogs, hand-driven timers and a hand-driven audio clock. Widget tests drive it with
// real mouse and key events.
struct DemoWindow : DemoServices {
    AppWindow program { services() };
    QMainWindow& window { program.window() };
    ViewController* const controller { &program.controller() };

    DemoWindow()
    {
        program.load();
        window.resize(980, 640);
        window.show();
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
