#include "QtUrlOpener.h"

#include "platform/Logging.h"

#include <QDesktopServices>

void QtUrlOpener::openUrl(const QUrl& url)
{
    if (!QDesktopServices::openUrl(url))
        qCWarning(lcUi) << "no browser could open" << url;
}
