#pragma once

#include "Cli.h"
#include "audio/AudioConverter.h"

#include <QString>
#include <optional>

namespace cli {

// Runs an import or an export through the transfer core, for the bank `bankCode` (as `list`
// shows it). A failure prints the window's message and, on a second line, its cause. Returns
// the exit status.
enum class TransferKind { Import, Export };
// `normalizeLufs`: an import's loudness target (TransferCore::ImportOptions::normalizeLufs);
// `shape`: the part of the file an import takes, and how (TransferCore::ImportOptions::shape).
int runTransfer(Context& ctx, TransferKind kind, const QString& bankCode, const QString& path,
    std::optional<double> normalizeLufs = std::nullopt, std::optional<AudioConverter::Shape> shape = std::nullopt);

} // namespace cli
