#pragma once

#include "Cli.h"
#include "device/ConnectionState.h"
#include "firmware/FirmwareExchange.h"
#include "platform/HidLink.h"

#include <memory>

namespace cli {

// The pedal's HID interface for the firmware commands: the simulated pedal with --demo, else
// the system's HID service. The exchange follows the link directly (no boxes can hold it up).
struct PedalHid {
    std::unique_ptr<HidLink> link;
    ConnectionState state;
    std::unique_ptr<FirmwareExchange> exchange;
};

// The link for `ctx`, not started.
std::unique_ptr<HidLink> makeHidLink(const Context& ctx);

// Starts the link and waits for the pedal's interface. Prints "Please connect your Brumo+."
// when there is none, or, when the interface cannot be opened, the window's "Please reconnect
// the device and try again." with the cause and its fix on the second line (followed by
// `causeEnd` when given), and returns nullptr.
std::unique_ptr<PedalHid> connectPedalHid(const Context& ctx, const QString& causeEnd = {});

// Runs the event loop until `done()` holds or `timeoutMs` passes; returns done().
bool waitFor(const std::function<bool()>& done, int timeoutMs);

} // namespace cli
