#pragma once

#include "online/ManifestCheck.h"

#include <functional>
#include <memory>

class Dialogs;

// The window's side of the update server check: the check itself (ManifestCheck) with the
// offer of a newer application asked as an information message box: news, not a warning.
class ManifestPresenter {
public:
    // `services` comes complete: the window's settings store and URL opener included.
    // `beforeOffer` runs just before the offer opens (the window takes its passing
    // "connected" message down, which would otherwise wait behind the box).
    ManifestPresenter(ManifestCheck::Services services, Dialogs& dialogs, std::function<void()> beforeOffer = {});
    ~ManifestPresenter();

    ManifestCheck& check() { return *m_check; }

    // The alert of the offer, headed by the version offered ("Brumo 1.2.0 is available");
    // "Update" is the first button.
    static int askUpdate(Dialogs& dialogs, const QString& version);
    static QString offerHeadline(const QString& version);
    // "Update" was chosen and no browser opened: the address, for the user to open by hand.
    static void showAddress(Dialogs& dialogs, const QUrl& page);
    static inline const QString NoBrowserText = QStringLiteral("No web browser could be opened to show the update.");

private:
    std::unique_ptr<ManifestCheck> m_check;
};
