#pragma once

#include <QString>

// What the volume detection shows in the window; the main window's controller implements it.
class ConnectionPresenter {
public:
    virtual ~ConnectionPresenter() = default;

    // Shows the short connection message (closed by the presenter after 3 seconds).
    virtual void deviceConnectionTips(const QString& message) = 0;
    virtual void setWindowTitle(const QString& title) = 0;
};
