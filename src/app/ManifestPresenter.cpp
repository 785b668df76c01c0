#include "ManifestPresenter.h"

#include "platform/Dialogs.h"

ManifestPresenter::ManifestPresenter(ManifestCheck::Services services, Dialogs& dialogs)
{
    Q_ASSERT(services.settings && services.urlOpener);
    services.gate = &dialogs.modalGate();
    m_check = std::make_unique<ManifestCheck>(std::move(services));
    m_check->setUpdateOffer([&dialogs] { return askUpdate(dialogs) == 0; });
    m_check->setNoBrowser([&dialogs](const QUrl& page) { showAddress(dialogs, page); });
}

ManifestPresenter::~ManifestPresenter() = default;

int ManifestPresenter::askUpdate(Dialogs& dialogs)
{
    Dialogs::Alert alert;
    alert.style = Dialogs::Style::Warning;
    alert.informativeText = ManifestCheck::UpdateOfferText;
    alert.buttons = { ManifestCheck::UpdateButton, ManifestCheck::LaterButton };
    return dialogs.runAlert(alert);
}

void ManifestPresenter::showAddress(Dialogs& dialogs, const QUrl& page)
{
    Dialogs::Alert alert;
    alert.style = Dialogs::Style::Warning;
    alert.informativeText = NoBrowserText;
    alert.detailText = QStringLiteral("Open %1 in a browser to get the new version.")
                           .arg(page.toString(QUrl::FullyEncoded));
    dialogs.runAlert(alert);
}
