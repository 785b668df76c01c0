/*
 * Creates the HidapiLink backend for callers that know only HidLink.
 */
#include "SystemHidLink.h"

#include "HidapiLink.h"

std::unique_ptr<HidLink> makeSystemHidLink(QObject* parent)
{
    return std::make_unique<HidapiLink>(parent);
}
