#pragma once

#include <QUrl>

// Opens a URL in the user's web browser.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void openUrl(const QUrl& url) = 0;
};
