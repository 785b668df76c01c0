#pragma once

#include "platform/UrlOpener.h"

// Opens URLs in the desktop's default browser.
class QtUrlOpener : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override;
};
