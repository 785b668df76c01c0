// Commands whose work is not built yet: they are listed by --help and say so when run.
// A command moves out of this file into its own when it is built.
#include "Cli.h"

namespace {
using cli::Command;
using cli::Registrar;

const Registrar r11({QStringLiteral("update-check"), QStringLiteral("update-check [--server URL]"), QStringLiteral("asks the update server about the connected model"), {}});
} // namespace
