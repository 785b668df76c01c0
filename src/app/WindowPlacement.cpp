#include "WindowPlacement.h"

#include <QEvent>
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

void WindowPlacement::restore(QMainWindow& window, QSettings& settings)
{
    const QByteArray saved = settings.value(QLatin1String(kGeometryKey)).toByteArray();
    if (saved.isEmpty() || !window.restoreGeometry(saved))
        window.resize(980, 660);
}

void WindowPlacement::saveOnClose(QMainWindow& window, QSettings& settings)
{
    new CloseWatcher(window, settings);
}
