#include "ManifestPresenter.h"

#include "platform/Dialogs.h"

ManifestPresenter::ManifestPresenter(ManifestCheck::Services services, Dialogs& dialogs)
{
    Q_ASSERT(services.settings && services.urlOpener);
    m_check = std::make_unique<ManifestCheck>(std::move(services));
    m_check->setUpdateOffer([&dialogs] { return askUpdate(dialogs) == 0; });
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
