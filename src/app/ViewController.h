#pragma once

#include "AppServices.h"
#include "device/ConnectionPresenter.h"

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class BrumoDeviceView;
class OneShotTimer;

class QWidget;
class TimerFactory;

// The main window's controller. There is only ever one at a time: create() gives nothing while
// one exists, and sharedInstance() is how code outside the window reaches it. Its view holds the
// device view; on top of it, the short connection message.
class ViewController : public QObject, public ConnectionPresenter {
    Q_OBJECT
public:
    // What loading the view runs around the device view's set-up; an empty step runs nothing.
    struct Steps {
        // The first-run set-up, before anything observes; its result is ignored.
        std::function<bool()> firstRun;
        // Installs the disk watch; runs last, once every observer exists.
        std::function<void()> startDiskWatch;
    };

    // The single controller, or nullptr when one exists already.
    static ViewController* create(const AppServices& services, Steps steps);
    // The controller, or nullptr while none exists: only create() makes one, from the services
    // its caller decided.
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
    // The loop loaded in the transport ("BANK3 — Bridge140") goes before the title set above,
    // "BANK3 — Bridge140 — Brumo+", so the window names what plays wherever it is listed; empty
    // when none is loaded, and the title is the one set alone.
    void setLoadedLoop(const QString& loop);

    // The message shown, or none.
    QWidget* ConnectionCloseView() const { return m_connectionCloseView; }
    QLabel* textConnectionClose() const { return m_textConnectionClose; }

    static constexpr int TipsSeconds = 3;
    // The message's frame measured from the view's bottom-left corner, y upwards.
    static constexpr QRect TipsFrameFromBottomLeft { 150, 470, 414, 121 };
    // The text's frame inside it, measured from its bottom-left corner.
    static constexpr QRect TipsLabelFromBottomLeft { 100, 0, 300, 100 };

protected:
    ViewController(const AppServices& services, Steps steps);
    void viewDidLoad();
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadView();
    void placeTips();
    void showTitle();

    std::unique_ptr<TimerFactory> m_gatedTimers; // the timers wait while a message box is open
    AppServices m_services; // with the gated timers
    Steps m_steps;
    QPointer<QWidget> m_view;
    QPointer<BrumoDeviceView> m_deviceView;
    QPointer<QWidget> m_connectionCloseView;
    QPointer<QLabel> m_textConnectionClose;
    std::vector<std::shared_ptr<OneShotTimer>> m_tipTimers;
    std::optional<QString> m_title; // as last set; none: the layout's
    QString m_loadedLoop;
};
