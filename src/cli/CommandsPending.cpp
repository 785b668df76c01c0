// Commands whose work is not built yet: they are listed by --help and say so when run.
// A command moves out of this file into its own when it is built.
#include "Cli.h"

namespace {
using cli::Command;
using cli::Registrar;

const Registrar r8({QStringLiteral("firmware check"), QStringLiteral("firmware check FILE"), QStringLiteral("checks a firmware image"), {}});
const Registrar r9({QStringLiteral("firmware update"), QStringLiteral("firmware update FILE"), QStringLiteral("writes a firmware image to the pedal"), {}});
const Registrar r10({QStringLiteral("firmware info"), QStringLiteral("firmware info"), QStringLiteral("the pedal's firmware version and serial"), {}});
} // namespace
