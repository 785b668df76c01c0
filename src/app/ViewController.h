#pragma once

#include "device/ConnectionPresenter.h"
#include "platform/AudioOutput.h"

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>
#include <memory>
#include <vector>

class BrumoDeviceView;
class ConnectionState;
class Dialogs;
class HidLink;
class NotificationCenter;
class OneShotTimer;

class QWidget;
class TimerFactory;

// The main window's controller. There is only ever one at a time: create() gives nothing while
// one exists, and sharedInstance() is how code outside the window reaches it. Its view holds the
// device view; on top of it, the short connection message.
class ViewController : public QObject, public ConnectionPresenter {
    Q_OBJECT
public:
    struct Dependencies {
        NotificationCenter* center = nullptr; // default: NotificationCenter::defaultCenter()
        ConnectionState* state = nullptr; // the AppDelegate's
        Dialogs* dialogs = nullptr;
        TimerFactory* timers = nullptr; // default: TimerFactory::system()
        QString resourceDir; // writable resource directory (device/ logos)
        AudioOutputFactory audioOutputs; // the sound output; none: nothing plays
        QStringList backendLibraries; // the About box's lines for the backends in use
        HidLink* hidLink = nullptr; // the pedal's HID interface; none: never a device
        // The first-run set-up; its result is ignored.
        std::function<bool()> firstRun;
        // Installs the disk watch; runs last, once every observer exists.
        std::function<void()> startDiskWatch;
    };

    // The single controller, or nullptr when one exists already.
    static ViewController* create(Dependencies deps);
    // The controller; made with default dependencies when none exists yet.
    static ViewController* sharedInstance();
    ~ViewController() override;

    // The controller's view, loaded (and viewDidLoad run) on first use. The window that shows
    // it takes ownership.
    QWidget* view();
    bool isViewLoaded() const { return m_view != nullptr; }
    BrumoDeviceView* deviceView() const { return m_deviceView; }

    // Shows the connection message for 3 seconds, replacing one that is shown. Every message
    // starts its own timer and no timer is cancelled: each closes whatever message is shown
    // when it fires.
    void deviceConnectionTips(const QString& message) override;
    void closeTips();
    void setWindowTitle(const QString& title) override;

    // The message shown, or none.
    QWidget* ConnectionCloseView() const { return m_connectionCloseView; }
    QLabel* textConnectionClose() const { return m_textConnectionClose; }

    static constexpr int TipsSeconds = 3;
    // The message's frame measured from the view's bottom-left corner, y upwards.
    static constexpr QRect TipsFrameFromBottomLeft { 150, 470, 414, 121 };
    // The text's frame inside it, measured from its bottom-left corner.
    static constexpr QRect TipsLabelFromBottomLeft { 100, 0, 300, 100 };

protected:
    explicit ViewController(Dependencies deps);
    void viewDidLoad();
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadView();
    void placeTips();

    Dependencies m_deps;
    std::unique_ptr<Dialogs> m_ownDialogs;
    std::unique_ptr<TimerFactory> m_gatedTimers; // the timers wait while a message box is open
    QPointer<QWidget> m_view;
    QPointer<BrumoDeviceView> m_deviceView;
    QPointer<QWidget> m_connectionCloseView;
    QPointer<QLabel> m_textConnectionClose;
    std::vector<std::shared_ptr<OneShotTimer>> m_tipTimers;
};
