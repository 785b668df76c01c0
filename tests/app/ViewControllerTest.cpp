/*
 * Drives a real view controller over null, scripted and manually advanced services, so that no
 * pedal or real clock takes part. A fixture holds the services, builds the controller from them
 * and records the order of its start-up hooks. Creating the controller runs no hook; the first
 * request for its view, made when the window is shown, loads it and runs them. The tests then emit
 * notifications on the shared center or advance the timers, and read the widgets back. One
 * controller may live at a time, so a test that needs its own hooks must reset the fixture's
 * first.
 */
#include "app/ViewController.h"

#include "app/BrumoDeviceView.h"
#include "device/ConnectionState.h"
#include "platform/NotificationCenter.h"
#include "platform/NullAudioOutput.h"
#include "platform/NullDiskWatcher.h"
#include "platform/NullHidLink.h"
#include "platform/ScriptedDialogs.h"
#include "platform/Timer.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Exposes how many slots listen to a notification.
class CountingCenter : public NotificationCenter {
public:
    // QObject::receivers is protected, so it takes a subclass to read it. The argument must have
    // the form that the SIGNAL macro produces.
    int listeners(const char* signal) const { return receivers(signal); }
};

struct Fixture {
    // Declared before the settings, whose file lies inside it. Members are built in order and
    // destroyed in reverse, so the folder outlasts the settings that write to it.
    QTemporaryDir resources;
    CountingCenter center;
    ConnectionState state;
    ScriptedDialogs dialogs;
    ManualTimerFactory timers;
    QSettings settings { resources.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat };
    RecordingUrlOpener urls;
    NullDiskWatcher watcher;
    NullHidLink hid;
    QStringList steps;
    std::unique_ptr<ViewController> controller;
    QMainWindow window;

    // create hands back a bare pointer and the unique_ptr takes ownership of it. The hooks write
    // to steps through this, so the fixture must stay where it was built.
    Fixture()
    {
        ViewController::Steps s;
        s.firstRun = [this] {
            steps << QStringLiteral("firstRun");
            return true;
        };
        s.startDiskWatch = [this] { steps << QStringLiteral("diskWatch"); };
        controller.reset(ViewController::create(services(), std::move(s)));
    }
    // Bundles the fixture's own members anew on each call, so a second controller made from it
    // shares the center, state and timers of the first.
    AppServices services()
    {
        return { settings, center, state, dialogs, timers, urls, watcher, hid, NullAudioOutput::factory(), {},
            { resources.filePath(QStringLiteral("documents")), resources.path() } };
    }
    ~Fixture()
    {
        // The window owns the view; the controller goes first, as in the application.
        controller.reset();
    }
    void showWindow(QSize size = { 980, 640 })
    {
        window.setWindowTitle(QStringLiteral("Brumo"));
        // The first call to view() loads it and so runs firstRun and startDiskWatch;
        // setCentralWidget then gives the window ownership of it.
        window.setCentralWidget(controller->view());
        window.resize(size);
        window.show();
        // Lets pending layout and show events run, so that sizes read afterwards are settled.
        QCoreApplication::processEvents();
    }
};

TEST(ViewController, OnlyOneControllerExistsAtATime)
{
    Fixture f;
    ASSERT_NE(f.controller, nullptr);
    EXPECT_EQ(ViewController::sharedInstance(), f.controller.get());

    ViewController::Steps other;
    other.firstRun = [] { return false; };
    EXPECT_EQ(ViewController::create(f.services(), other), nullptr);
    EXPECT_EQ(ViewController::sharedInstance(), f.controller.get()) << "a refused creation changes nothing";

    f.controller.reset();
    // A destroyed controller is never handed out, and asking makes none behind the caller's back.
    EXPECT_EQ(ViewController::sharedInstance(), nullptr);
    std::unique_ptr<ViewController> fresh(ViewController::create(f.services(), {}));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(ViewController::sharedInstance(), fresh.get());
}

TEST(ViewController, ViewDidLoadRunsFirstRunThenSetUpThenDiskWatch)
{
    Fixture f;
    // Each hook posts a notification the device view shows: only observers that exist at that
    // moment can react.
    QStringList fieldAtStep;
    ViewController::Steps d;
    // The fixture's controller has to go before create can succeed. Its view was never requested,
    // so its hooks have added nothing to steps.
    f.controller.reset();
    // Captured by reference while still null: the hooks run when showWindow loads the view, after
    // raw has been set.
    ViewController* raw = nullptr;
    d.firstRun = [&] {
        f.steps << QStringLiteral("firstRun");
        emit f.center.updateFirmwareVersionOrselialNo(QStringLiteral("fw-early"), QStringLiteral("sn-early"));
        fieldAtStep << raw->deviceView()->firmwareVersion()->text();
        return true;
    };
    d.startDiskWatch = [&] {
        f.steps << QStringLiteral("diskWatch");
        emit f.center.updateFirmwareVersionOrselialNo(QStringLiteral("fw-late"), QStringLiteral("sn-late"));
        fieldAtStep << raw->deviceView()->firmwareVersion()->text();
    };
    raw = ViewController::create(f.services(), std::move(d));
    f.controller.reset(raw);
    ASSERT_NE(raw, nullptr);
    EXPECT_FALSE(raw->isViewLoaded());

    f.showWindow();
    EXPECT_EQ(f.steps, (QStringList { QStringLiteral("firstRun"), QStringLiteral("diskWatch") }));
    // The device view already exists during firstRun but does not listen yet, so fw-early never
    // reaches its field and the first entry is empty. By the disk watch it is connected and shows
    // fw-late.
    EXPECT_EQ(fieldAtStep, (QStringList { QString(), QStringLiteral("fw-late") }));

    // Loaded once: asking for the view again runs nothing again.
    raw->view();
    EXPECT_EQ(f.steps.size(), 2);
}

TEST(ViewController, DeviceViewObservesEachNotificationOnce)
{
    Fixture f;
    f.showWindow();
    // A count of 0 would mean a missing connection, and 2 a notification that is handled twice.
    for (const char* signal :
        { SIGNAL(downloadPlist()), SIGNAL(updateLogoImage()), SIGNAL(removeBarProgressIndicator()),
            SIGNAL(audioPlayProgress(QString)), SIGNAL(updateBarProgress(int, int)),
            SIGNAL(getTableViewCellName(QString)), SIGNAL(updateFirmwareVersionOrselialNo(QString, QString)),
            SIGNAL(getModleNotification()), SIGNAL(CloseTime()), SIGNAL(SpinProgressIndicatorAnimationStop()) })
        EXPECT_EQ(f.center.listeners(signal), 1) << signal;
}

TEST(ViewController, ConnectionMessageSitsAtItsFrameFromTheBottomLeft)
{
    Fixture f;
    f.showWindow({ 980, 640 });
    // The message's frame counts y from the bottom edge while Qt counts from the top, so its top
    // is the view height - 470 - 121. In a view 640 high that is 49.
    const int viewHeight = f.controller->view()->height();
    f.controller->deviceConnectionTips(QStringLiteral("Brumo+ successfully connected."));

    QWidget* tips = f.controller->ConnectionCloseView();
    ASSERT_NE(tips, nullptr);
    EXPECT_TRUE(tips->isVisible());
    EXPECT_EQ(tips->parentWidget(), f.controller->view());
    EXPECT_EQ(tips->geometry(), QRect(150, viewHeight - 470 - 121, 414, 121));

    QLabel* text = f.controller->textConnectionClose();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->parentWidget(), tips);
    EXPECT_EQ(text->geometry(), QRect(100, 121 - 100, 300, 100));
    EXPECT_EQ(text->text(), QStringLiteral("Brumo+ successfully connected."));
    EXPECT_EQ(text->font().pixelSize(), 15);
    EXPECT_EQ(text->palette().color(QPalette::WindowText), QColor(Qt::black));
    EXPECT_EQ(text->textInteractionFlags(), Qt::NoTextInteraction);

    // Its distance from the bottom edge stays when the window grows.
    f.window.resize(980, 700);
    QCoreApplication::processEvents();
    // QRect::bottom() is top + height - 1, hence the extra 1. In a view 700 high the top is 109
    // and the bottom 109 + 121 - 1 = 229.
    EXPECT_EQ(tips->geometry().bottom(), f.controller->view()->height() - 470 - 1);
}

TEST(ViewController, NewMessageReplacesTheOldAndTheFirstTimerClosesIt)
{
    Fixture f;
    f.showWindow();
    f.controller->deviceConnectionTips(QStringLiteral("Device disconnected."));
    // QPointer turns null when its widget is deleted, so the checks below hold whether the old
    // message is destroyed or just hidden.
    QPointer<QWidget> first = f.controller->ConnectionCloseView();

    f.timers.advance(1000);
    f.controller->deviceConnectionTips(QStringLiteral("Brumo+ successfully connected."));
    QPointer<QWidget> second = f.controller->ConnectionCloseView();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_TRUE(!first || !first->isVisible()) << "the old message goes at once";
    EXPECT_EQ(f.controller->textConnectionClose()->text(), QStringLiteral("Brumo+ successfully connected."));

    // The first message's timer fires 2 s after the second message appeared and closes it.
    f.timers.advance(1999);
    // The clock stands at 1000 + 1999 = 2999 ms, one short of the first message's 3000.
    EXPECT_EQ(f.controller->ConnectionCloseView(), second.data());
    f.timers.advance(1);
    EXPECT_EQ(f.controller->ConnectionCloseView(), nullptr);
    EXPECT_TRUE(!second || !second->isVisible());

    // The second timer finds nothing to close.
    f.timers.advance(1000);
    EXPECT_EQ(f.controller->ConnectionCloseView(), nullptr);
    EXPECT_EQ(f.timers.pending(), 0);
}

TEST(ViewController, TimersOutlivingTheControllerDoNothing)
{
    Fixture f;
    f.showWindow();
    f.controller->deviceConnectionTips(QStringLiteral("Bye"));
    f.controller->closeTips();
    f.controller->closeTips(); // nothing shown: nothing happens
    // The manual timers belong to the fixture, so one started for the message can come due after
    // its controller is gone. The test passes by not crashing.
    f.controller.reset();
    f.timers.advance(5000);
    SUCCEED();
}

TEST(ViewController, WindowTitleFollowsSetWindowTitle)
{
    Fixture f;
    f.showWindow();
    EXPECT_EQ(f.window.windowTitle(), QStringLiteral("Brumo")) << "the layout's title until a disk event";
    // The controller was never handed the window; the title reaches it because the view sits
    // inside it.
    f.controller->setWindowTitle(QStringLiteral("Brumo+"));
    EXPECT_EQ(f.window.windowTitle(), QStringLiteral("Brumo+"));
    f.controller->setWindowTitle(QStringLiteral("NO Device"));
    EXPECT_EQ(f.window.windowTitle(), QStringLiteral("NO Device"));
}

} // namespace
