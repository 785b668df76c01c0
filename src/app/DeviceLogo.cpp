#include "DeviceLogo.h"

#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>

DeviceLogo::DeviceLogo(QLabel& view, QString resourceDir)
    : m_view(view)
    , m_resourceDir(std::move(resourceDir))
{
    m_view.installEventFilter(this);
}

QString DeviceLogo::pathForModel(const QString& model) const
{
    const QString modelLogo = QStringLiteral("%1/device/%2/Logo.png").arg(m_resourceDir, model);
    if (!model.isEmpty() && QFileInfo::exists(modelLogo))
        return modelLogo;
    return QStringLiteral("%1/device/AllImageLogo.png").arg(m_resourceDir);
}

void DeviceLogo::show(const QString& path)
{
    // Not QPixmap(path): its cache goes by name, size and whole-second time, so a logo
    // replaced by a download of the same size within the second would not show.
    m_logo = QImage(path);
    fit();
}

void DeviceLogo::fit()
{
    if (m_logo.isNull()) {
        m_view.clear();
        return;
    }
    const qreal dpr = m_view.devicePixelRatioF();
    QPixmap scaled
        = QPixmap::fromImage(m_logo.scaled(m_view.size() * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    scaled.setDevicePixelRatio(dpr);
    m_view.setPixmap(scaled);
}

bool DeviceLogo::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_view && event->type() == QEvent::Resize)
        fit();
    return QObject::eventFilter(watched, event);
}
