#pragma once

#include "Cli.h"
#include "audio/TrackTransfer.h"

#include <QString>
#include <functional>

namespace cli {

// Runs an import or an export the way the window does, through TrackTransfer: the panel is
// answered with `path`, the popover opens at once, and the transfer's messages go to stderr.
// `bankCode` names the bank (as `list` shows it). Returns the exit status.
enum class TransferKind { Import, Export };
int runTransfer(Context& ctx, TransferKind kind, const QString& bankCode, const QString& path);

} // namespace cli
