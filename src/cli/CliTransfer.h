#pragma once

#include "Cli.h"

#include <QString>

namespace cli {

// Runs an import or an export through the transfer core, for the bank `bankCode` (as `list`
// shows it). A failure prints the window's message and, on a second line, its cause. Returns
// the exit status.
enum class TransferKind { Import, Export };
int runTransfer(Context& ctx, TransferKind kind, const QString& bankCode, const QString& path);

} // namespace cli
