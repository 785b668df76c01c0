#pragma once

#include <QString>
#include <QStringList>

// The commands brumoctl keeps in modules, loaded on first use (see Cli.h). A module's commands
// register themselves when it loads, like the program's own.
namespace cli {

// The names of the commands that live in a module ("import", "firmware update").
QStringList moduleCommandNames();

// Loads the module that holds `command`; false, with the reason on stderr, when it cannot be.
bool loadModuleOf(const QString& command);

// Loads the module of the pedal's volume (the banks' commands, the simulated pedal's folder) or
// of the system's services (volume detection, HID); false, with the reason on stderr, when it
// cannot be.
bool loadVolumeModule();
bool loadSystemModule();

// Loads every module (for --help); false when one failed, each failure named on stderr.
bool loadAllModules();

} // namespace cli
