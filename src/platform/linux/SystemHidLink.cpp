#include "SystemHidLink.h"

#include "platform/Logging.h"
#include "platform/NullHidLink.h"

// MERGE: the hidapi backend (HidapiLink) replaces the stand-in below once it is merged:
//     #include "HidapiLink.h"
//     return std::make_unique<HidapiLink>(parent);
std::unique_ptr<HidLink> makeSystemHidLink(QObject* parent)
{
    qCWarning(lcHid) << "this build has no HID backend: the pedal's HID interface is not watched";
    return std::make_unique<NullHidLink>(parent);
}
