#include "DeviceViewCompanions.h"

#include "BrumoDeviceView.h"
#include "LoadedBankWatch.h"

DeviceViewCompanions::DeviceViewCompanions(BrumoDeviceView& view)
    : QObject(&view)
    , m_view(view)
{
    setObjectName(QStringLiteral("DeviceViewCompanions"));
    if (view.bankModel() && view.transport())
        m_loadedBankWatch = new LoadedBankWatch(*view.bankModel(), *view.transport(), this);
}

DeviceViewCompanions* DeviceViewCompanions::of(const BrumoDeviceView& view)
{
    return view.findChild<DeviceViewCompanions*>(QStringLiteral("DeviceViewCompanions"), Qt::FindDirectChildrenOnly);
}
