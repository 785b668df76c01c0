#include "WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <QMainWindow>
#include <QSettings>

namespace {

class CloseWatcher : public QObject {
public:
    CloseWatcher(QMainWindow& window, QSettings& settings)
        : QObject(&window)
        , m_window(window)
        , m_settings(settings)
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_window && event->type() == QEvent::Close) {
            m_settings.setValue(QLatin1String(WindowPlacement::kGeometryKey), m_window.saveGeometry());
            m_settings.sync();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QMainWindow& m_window;
    QSettings& m_settings;
};

} // namespace

QRect WindowPlacement::fitted(const QRect& wanted, const QRect& available, const QSize& frame, const QSize& minimum)
{
    // The frame the window manager adds (title bar, borders) must fit on the screen too.
    const QSize room = (available.size() - frame).expandedTo(minimum);
    QRect r(wanted.topLeft(), wanted.size().boundedTo(room).expandedTo(minimum));
    const int left = available.left() + frame.width() / 2;
    const int top = available.top() + frame.height() - frame.width() / 2;
    const int right = available.right() - frame.width() / 2;
    const int bottom = available.bottom() - frame.width() / 2;
    r.moveLeft(std::max(left, std::min(r.left(), right - r.width() + 1)));
    r.moveTop(std::max(top, std::min(r.top(), bottom - r.height() + 1)));
    return r;
}

void WindowPlacement::restore(QMainWindow& window, QSettings& settings)
{
    const QByteArray saved = settings.value(QLatin1String(kGeometryKey)).toByteArray();
    const bool restored = !saved.isEmpty() && window.restoreGeometry(saved);
    if (!restored)
        window.resize(980, 660);
    // A place remembered on a larger screen, or the first size on a small or scaled one (a
    // 1600x1000 screen at scale 2 offers 800x500), is brought inside the available area, so
    // the transport at the bottom is never off-screen.
    QScreen* screen = QGuiApplication::screenAt(window.geometry().center());
    if (!screen)
        screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QRect wanted = window.geometry();
    if (!restored)
        wanted.moveCenter(available.center());
    const QRect fit = fitted(wanted, available, kFrameAllowance, window.minimumSizeHint().boundedTo(available.size()));
    if (fit != window.geometry())
        window.setGeometry(fit);
}

void WindowPlacement::saveOnClose(QMainWindow& window, QSettings& settings)
{
    new CloseWatcher(window, settings);
}
