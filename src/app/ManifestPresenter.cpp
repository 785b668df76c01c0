/*
 * Turns the check's two questions to the user into message boxes: the constructor hands it
 * callbacks that end in askUpdate and showAddress, and the check decides when they run.
 */
#include "ManifestPresenter.h"

#include "platform/Dialogs.h"

ManifestPresenter::ManifestPresenter(
    ManifestCheck::Services services, Dialogs& dialogs, std::function<void()> beforeOffer)
{
    Q_ASSERT(services.settings && services.urlOpener);
    // Replaces any gate the caller set, and must come before services is moved from.
    services.gate = &dialogs.modalGate();
    m_check = std::make_unique<ManifestCheck>(std::move(services));
    // Both callbacks keep dialogs by reference, so it must outlive the check.
    m_check->setUpdateOffer([&dialogs, beforeOffer = std::move(beforeOffer)](const QString& version) {
        if (beforeOffer)
            beforeOffer();
        // 0 is the place of UpdateButton in askUpdate's list; any other result returns false.
        return askUpdate(dialogs, version) == 0;
    });
    m_check->setNoBrowser([&dialogs](const QUrl& page) { showAddress(dialogs, page); });
}

ManifestPresenter::~ManifestPresenter() = default;

QString ManifestPresenter::offerHeadline(const QString& version)
{
    return version.isEmpty() ? QStringLiteral("A new version of Brumo is available")
                             : QStringLiteral("Brumo %1 is available").arg(version);
}

int ManifestPresenter::askUpdate(Dialogs& dialogs, const QString& version)
{
    Dialogs::Alert alert;
    alert.style = Dialogs::Style::Informational;
    alert.messageText = offerHeadline(version);
    alert.informativeText = ManifestCheck::UpdateOfferText;
    alert.buttons = { ManifestCheck::UpdateButton, ManifestCheck::LaterButton };
    return dialogs.runAlert(alert);
}

void ManifestPresenter::showAddress(Dialogs& dialogs, const QUrl& page)
{
    Dialogs::Alert alert;
    alert.style = Dialogs::Style::Warning;
    alert.informativeText = NoBrowserText;
    // Full encoding keeps spaces and non-ASCII characters percent-escaped, so a space shows as
    // %20.
    alert.detailText
        = QStringLiteral("Open %1 in a browser to get the new version.").arg(page.toString(QUrl::FullyEncoded));
    dialogs.runAlert(alert);
}
