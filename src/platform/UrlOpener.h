#pragma once

#include <QUrl>

// Opens a URL in the user's web browser.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when no browser could be opened: the caller then shows the address instead.
    virtual bool openUrl(const QUrl& url) = 0;
};
