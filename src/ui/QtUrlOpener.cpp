/*
 * Hands a URL to the desktop and logs a warning when that fails.
 */
#include "QtUrlOpener.h"

#include "platform/Logging.h"

#include <QDesktopServices>

bool QtUrlOpener::openUrl(const QUrl& url)
{
    if (QDesktopServices::openUrl(url))
        return true;
    qCWarning(lcUi) << "no browser could open" << url;
    return false;
}
