#pragma once

#include "online/ManifestCheck.h"

#include <memory>

class Dialogs;

// The window's side of the update server check: the check itself (ManifestCheck) with the
// offer of a newer application asked as a warning message box.
class ManifestPresenter {
public:
    // `services` comes complete: the window's settings store and URL opener included.
    ManifestPresenter(ManifestCheck::Services services, Dialogs& dialogs);
    ~ManifestPresenter();

    ManifestCheck& check() { return *m_check; }

    // The alert of the offer; "Update" is the first button.
    static int askUpdate(Dialogs& dialogs);
    // "Update" was chosen and no browser opened: the address, for the user to open by hand.
    static void showAddress(Dialogs& dialogs, const QUrl& page);
    static inline const QString NoBrowserText
        = QStringLiteral("No web browser could be opened to show the update.");

private:
    std::unique_ptr<ManifestCheck> m_check;
};
