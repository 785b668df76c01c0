#pragma once

#include "platform/HidLink.h"

#include <memory>

// The HID service of this system, for the window and brumoctl alike.
std::unique_ptr<HidLink> makeSystemHidLink(QObject* parent = nullptr);
