#pragma once

#include "online/ManifestCheck.h"

#include <QSettings>
#include <memory>

class Dialogs;
class UrlOpener;

// The window's side of the update server check: the check itself (ManifestCheck) with the
// offer of a newer application asked as a warning message box.
class ManifestPresenter {
public:
    // urlOpener: none opens the support page in the user's browser.
    ManifestPresenter(ManifestCheck::Services services, Dialogs& dialogs, UrlOpener* urlOpener);
    ~ManifestPresenter();

    ManifestCheck& check() { return *m_check; }

    // The alert of the offer; "Update" is the first button.
    static int askUpdate(Dialogs& dialogs);

private:
    QSettings m_settings;
    std::unique_ptr<UrlOpener> m_ownOpener;
    std::unique_ptr<ManifestCheck> m_check;
};
