#pragma once

#include <optional>

#include "Cli.h"
#include "library/BankLibrary.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace cli {

// Runs a library operation for a command: the pedal's volume, progress on stderr, a stop on
// SIGINT, SIGTERM or SIGHUP (the work removes its temporaries, each bank old or new), and on
// failure `message` with the cause on a second line. Returns the exit status.
int runLibrary(Context& ctx, const QString& message,
    const std::function<BankLibrary::Result(const QString& volumeRoot, const BankLibrary::Options&)>& work);

// `import BANK FILE...` with more than one file: each into the next bank, failures named.
int runImportBatch(
    Context& ctx, const QString& firstBank, const QStringList& files, std::optional<double> normalizeLufs = std::nullopt);

} // namespace cli
